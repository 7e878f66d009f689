#pragma once

#include <concepts>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zemba {

class StringUtils {
 public:
  // For well-formed UTF-8 returns 0 with a null `message`. Otherwise returns the offset of the
  // first bad sequence, with a static `message` and the `position` (from 1) of the byte at fault.
  static unsigned long IsTextUTF8(const unsigned char* data, unsigned long length,
                                  const char** message, int* position);
  static bool IsTextUTF8(const std::string& text);

  // Whatever their names say, these all convert by the locale that the host has set. The result
  // ends at a zero character and before the first one that the locale cannot convert.
  static std::wstring ANSICharToUnicode(const std::string& text);
  static std::wstring UTF8CharToUnicode(const std::string& text) { return ANSICharToUnicode(text); }
  static std::wstring ANSIOrUTF8CharToUnicode(const std::string& text) {
    return ANSICharToUnicode(text);
  }
  static std::string UnicodeToANSIChar(const std::wstring& text);
  static std::string UnicodeToUTF8Char(const std::wstring& text) { return UnicodeToANSIChar(text); }

  // The pieces between occurrences of `separator`, without the empty ones.
  static std::vector<std::string> Split(std::string_view text, std::string_view separator);
};

template <std::integral T>
std::string ToString(const T& value) {
  return std::to_string(value);
}

// The number that `text` begins with: 0 when there is none, the nearest limit when it is too large.
template <std::integral T>
T LexicalCast(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  T value = 0;
  in >> value;
  return value;
}

}  // namespace zemba
