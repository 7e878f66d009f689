#include "support/resources.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kelvo::test {
namespace {

size_t EntryCount(const char* folder) {
  return std::distance(std::filesystem::directory_iterator(folder), {});
}

}  // namespace

size_t ThreadCount() { return EntryCount("/proc/self/task"); }

size_t DescriptorCount() { return EntryCount("/proc/self/fd"); }

size_t ResidentBytes() {
  size_t mapped_pages = 0;
  size_t resident_pages = 0;
  std::ifstream("/proc/self/statm") >> mapped_pages >> resident_pages;
  return resident_pages * sysconf(_SC_PAGESIZE);
}

}  // namespace kelvo::test
