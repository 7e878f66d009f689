// Buffers that may hold many megabytes. Filling fresh memory costs a page fault every 4 KiB, far
// more than copying or enciphering it, so the large ones are given huge pages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zemba {

// Smaller buffers are left as the allocator makes them.
inline constexpr size_t kLargeBufferSize = 4 * 1024 * 1024;

// For a buffer that has just been allocated. Only a hint, which the system may ignore.
void PreferHugePages(char* buffer, size_t size);

// Like `reserve`, with that hint.
void ReserveBytes(std::string& bytes, size_t capacity);

std::string CopyOfBytes(std::string_view bytes);

}  // namespace zemba
