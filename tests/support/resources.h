#pragma once

#include <unistd.h>

#include <cstddef>
#include <map>
#include <string>

namespace kelvo::test {

// What this process holds now, for tests that look for leaks and for growth without bound.
size_t ThreadCount();
size_t DescriptorCount();
// What each descriptor refers to by its number, such as "socket:[81234]", whose inode `ss -e` shows
// as "ino".
std::map<int, std::string> DescriptorTargets();
// A line such as "7 -> socket:[81234]" for each number that was not open `before`, so that a
// failure can tell what has been left over.
std::string DescriptorsOpenedSince(const std::map<int, std::string>& before);
size_t ResidentBytes(pid_t process = getpid());
// The most that this process has held resident since it began, or since the last
// ForgetPeakResident. Sanitizers hold back freed memory, and so add to it.
size_t PeakResidentBytes();
// From now on the peak counts from what the process holds now.
void ForgetPeakResident();
// The heap in use. Unlike the resident size, it leaves out what a sanitizer holds back.
size_t AllocatedBytes();

// The threads and descriptors that the process holds when this is made.
class ResourceBaseline {
 public:
  ResourceBaseline();

  // Waits for the process to be back there and returns "", or else says what is too much.
  std::string Leftovers() const;

 private:
  size_t threads_;
  size_t descriptors_;
};

}  // namespace kelvo::test
