#include "support/resources.h"

#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/waiting.h"

// Present only under a sanitizer, whose allocator replaces the usual one.
extern "C" __attribute__((weak, visibility("default"))) size_t
__sanitizer_get_current_allocated_bytes();

namespace kelvo::test {
namespace {

size_t EntryCount(const char* folder) {
  return std::distance(std::filesystem::directory_iterator(folder), {});
}

}  // namespace

size_t ThreadCount() { return EntryCount("/proc/self/task"); }

size_t DescriptorCount() { return EntryCount("/proc/self/fd"); }

std::map<int, std::string> DescriptorTargets() {
  // The listing itself holds one, which has a new number each time.
  const std::string listing = "/proc/" + std::to_string(getpid()) + "/fd";
  std::map<int, std::string> targets;
  for (const auto& entry : std::filesystem::directory_iterator(listing)) {
    std::error_code gone;
    std::string target = std::filesystem::read_symlink(entry.path(), gone);
    if (target != listing) targets.emplace(std::stoi(entry.path().filename()), std::move(target));
  }
  return targets;
}

std::string DescriptorsOpenedSince(const std::map<int, std::string>& before) {
  std::string opened;
  for (const auto& [number, target] : DescriptorTargets()) {
    if (!before.contains(number)) opened += std::to_string(number) + " -> " + target + '\n';
  }
  return opened;
}

size_t ResidentBytes(pid_t process) {
  size_t mapped_pages = 0;
  size_t resident_pages = 0;
  std::ifstream("/proc/" + std::to_string(process) + "/statm") >> mapped_pages >> resident_pages;
  return resident_pages * sysconf(_SC_PAGESIZE);
}

size_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string field; status >> field;) {
    size_t kib = 0;
    if (field == "VmHWM:" && status >> kib) return kib << 10;
  }
  throw std::runtime_error("the kernel tells no peak of the resident size");
}

void ForgetPeakResident() {
  // The value that resets the peak alone, and leaves the pages' other bits be.
  std::ofstream("/proc/self/clear_refs") << "5";
}

size_t AllocatedBytes() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
}

ResourceBaseline::ResourceBaseline() {
  // The thread sanitizer starts a lasting thread of its own along with the process's first.
  pid_t first = 0;
  std::thread([&] { first = gettid(); }).join();
  // A joined thread stays in the process's list for a moment longer.
  while (std::filesystem::exists("/proc/self/task/" + std::to_string(first))) {
    std::this_thread::yield();
  }
  threads_ = ThreadCount();
  descriptors_ = DescriptorCount();
}

std::string ResourceBaseline::Leftovers() const {
  if (WaitUntil([&] { return ThreadCount() <= threads_ && DescriptorCount() <= descriptors_; })) {
    return "";
  }
  return std::to_string(ThreadCount()) + " threads and " + std::to_string(DescriptorCount()) +
         " descriptors, where there were " + std::to_string(threads_) + " and " +
         std::to_string(descriptors_) + '\n';
}

}  // namespace kelvo::test
