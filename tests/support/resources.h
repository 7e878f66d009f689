#pragma once

#include <unistd.h>

#include <cstddef>
#include <string>

namespace kelvo::test {

// What this process holds now, for tests that look for leaks and for growth without bound.
size_t ThreadCount();
size_t DescriptorCount();
size_t ResidentBytes(pid_t process = getpid());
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
