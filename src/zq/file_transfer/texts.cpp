#include "zq/file_transfer/texts.h"

#include <algorithm>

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

}  // namespace kelvo::core::ft
