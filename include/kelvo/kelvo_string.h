#pragma once

#include "kelvo/cxx17.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// The text type of the public records: an owned, zero-filled buffer of N bytes.
//
// Every assignment takes the source up to its first NUL and silently cuts it at N - 2 characters.
// Copies are deep, and a move is a copy, so `buffer` stays where it is for the string's whole life.
// Like std::string, one object must not be changed while another thread uses it.
template <std::size_t N>
struct KelvoString {
  static_assert(N >= 2, "the text is always followed by two NUL bytes");
  static constexpr std::size_t kMaxLength = N - 2;

  KelvoString() = default;
  explicit KelvoString(std::string_view text) { *this = text; }
  KelvoString(const KelvoString& other) { *this = other.view(); }
  ~KelvoString() { delete[] buffer; }

  KelvoString& operator=(const KelvoString& other) { return *this = other.view(); }

  // `text` may lie inside this string's own buffer.
  KelvoString& operator=(std::string_view text) {
    if (buffer == nullptr) buffer = new char[N];
    text = text.substr(0, kMaxLength);
    length = (std::min)(text.size(), text.find('\0'));
    if (length > 0) std::memmove(buffer, text.data(), length);
    std::memset(buffer + length, 0, N - length);
    return *this;
  }

  // Never null. The pointer and the view are valid until this string is destroyed.
  const char* c_str() const { return buffer != nullptr ? buffer : ""; }
  std::string_view view() const { return c_str(); }
  bool empty() const { return *c_str() == '\0'; }
  operator std::string() const { return c_str(); }

  char* buffer = new char[N]();
  std::size_t length = 0;
};
