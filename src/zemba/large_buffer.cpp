#include "zemba/large_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <memory>

namespace zemba {

void PreferHugePages([[maybe_unused]] char* buffer, [[maybe_unused]] size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr size_t kHugePageSize = 2 * 1024 * 1024;
  void* first_page = buffer;
  if (size < kLargeBufferSize || !std::align(kHugePageSize, kHugePageSize, first_page, size))
    return;
  madvise(first_page, size - size % kHugePageSize, MADV_HUGEPAGE);
#endif
}

void ReserveBytes(std::string& bytes, size_t capacity) {
  if (capacity <= bytes.capacity()) return;
  // The hint must come before the bytes that are kept touch the new memory.
  std::string grown;
  grown.reserve(std::max(capacity, 2 * bytes.capacity()));
  PreferHugePages(grown.data(), grown.capacity());
  grown.append(bytes);
  bytes.swap(grown);
}

std::string CopyOfBytes(std::string_view bytes) {
  std::string copy;
  ReserveBytes(copy, bytes.size());
  copy.append(bytes);
  return copy;
}

}  // namespace zemba
