#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace kelvo::core {

// Null unless the whole text is a number that fits.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, int base = 10) {
  T value{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace kelvo::core
