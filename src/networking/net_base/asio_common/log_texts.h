#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace kelvo::core {

// An error as the log shows its code: the category, a colon and the number.
inline std::string Describe(const std::error_code& error) {
  return std::string(error.category().name()) + ':' + std::to_string(error.value());
}

// The name under which a transport appears in the log.
inline std::string TransportName(int64_t key) { return "connection_key_" + std::to_string(key); }

}  // namespace kelvo::core
