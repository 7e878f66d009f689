#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "zemba/large_buffer.h"

// What hosts and modules pass as C pointers. Null counts as empty, so that it cannot crash them.
namespace kelvo::core {

inline const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

inline std::string CopyText(const char* text) { return OrEmpty(text); }

inline std::string CopyBytes(const char* data, size_t len) {
  return data != nullptr ? zemba::CopyOfBytes({data, len}) : std::string();
}

// With `most`, it stops at `most` + 1 distinct texts: enough to tell that there are too many.
inline std::set<std::string> CopyTextSet(const char* const* texts, size_t count,
                                         size_t most = SIZE_MAX) {
  std::set<std::string> copies;
  for (size_t i = 0; texts != nullptr && i < count && copies.size() <= most; ++i) {
    copies.insert(CopyText(texts[i]));
  }
  return copies;
}

}  // namespace kelvo::core
