#include "zq/file_transfer/texts.h"

#include <sys/types.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace kelvo::core::ft {

std::string PacketText(std::initializer_list<std::pair<const char*, std::string>> fields,
                       const zq_kvlist* source) {
  zq_string text;
  for (const auto& [name, value] : fields) {
    zq_string_append_fmt(&text, "%s:%s\r", name, value.c_str());
  }
  ft_str_append_user_inet_field(&text, source);
  return std::string(text.view());
}

std::string WithSlashes(std::string path) {
  std::ranges::replace(path, '\\', '/');
  return path;
}

std::optional<uint64_t> SizeOf(const std::string& text) {
  constexpr auto kLargest = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  // Unlike strtoull, which takes a sign and wraps a negative size, this takes digits only.
  const char* const last = text.data() + text.size();
  uint64_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), last, size);
  if (error != std::errc() || end != last || size > kLargest) return std::nullopt;
  return size;
}

}  // namespace kelvo::core::ft
