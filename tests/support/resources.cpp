#include "support/resources.h"

#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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

size_t ResidentBytes(pid_t process) {
  size_t mapped_pages = 0;
  size_t resident_pages = 0;
  std::ifstream("/proc/" + std::to_string(process) + "/statm") >> mapped_pages >> resident_pages;
  return resident_pages * sysconf(_SC_PAGESIZE);
}

size_t AllocatedBytes() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
}

}  // namespace kelvo::test
