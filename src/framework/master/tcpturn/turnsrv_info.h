#pragma once

#include <string>

namespace kelvo::core {

// The only type of service that a master asks for.
inline constexpr int kTurnServiceType = 1;

// One relay that the service has allocated, and the ids to log in with. A plain value.
struct TurnsrvInfo {
  int srvtype = kTurnServiceType;
  std::string turnid{};
  std::string uuid{};
  // Both are empty when the service named no address.
  std::string ip{};
  std::string port{};
  bool tls = false;

  bool operator==(const TurnsrvInfo&) const = default;
};

}  // namespace kelvo::core
