#include "common/config_values.h"

#include <cstdint>

namespace kelvo::core {

std::chrono::seconds ConnectTimeout(const RemoteConfig& remote) {
  const RemoteConfig& source =
      remote.connect_timeout() >= 1 ? remote : RemoteConfig::default_instance();
  return std::chrono::seconds(source.connect_timeout());
}

PortRange LocalPortRange(const LanConfig& lan) {
  return {.base = lan.local_port_base(), .span = lan.listen_attempts()};
}

std::string GetRegionUrl(const Config& config) {
  const WanConfig& wan = config.wan_config();
  // The schema is the one list of regions that have a service of their own.
  const auto* field =
      WanConfig::descriptor()->FindFieldByName("turn_url_" + std::to_string(wan.region()));
  return field != nullptr ? WanConfig::GetReflection()->GetString(wan, field)
                          : wan.turn_url_default();
}

std::string TurnAppId(const LanConfig& lan) {
  if (!lan.fixed_appid().empty()) return lan.fixed_appid();
  return std::to_string(static_cast<uint16_t>(lan.broadcast_port()));
}

}  // namespace kelvo::core
