#pragma once

#include <unistd.h>

#include <cstddef>

namespace kelvo::test {

// What this process holds now, for tests that look for leaks and for growth without bound.
size_t ThreadCount();
size_t DescriptorCount();
size_t ResidentBytes(pid_t process = getpid());
// The heap in use. Unlike the resident size, it leaves out what a sanitizer holds back.
size_t AllocatedBytes();

}  // namespace kelvo::test
