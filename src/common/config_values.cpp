#include "common/config_values.h"

#include <cstdint>
#include <utility>

namespace kelvo::core {

std::chrono::seconds ConnectTimeout(const RemoteConfig& remote) {
  const RemoteConfig& source =
      remote.connect_timeout() >= 1 ? remote : RemoteConfig::default_instance();
  return std::chrono::seconds(source.connect_timeout());
}

PortRange LocalPortRange(const LanConfig& lan) {
  return {.base = lan.local_port_base(), .span = lan.listen_attempts()};
}

void WarnOfPortRangesPastLastPort(const LanConfig& lan, const LoggerPtr& logger) {
  const std::pair<const char*, uint32_t> bases[] = {{"teacher_port", lan.teacher_port()},
                                                    {"rudp_port", lan.rudp_port()},
                                                    {"local_port_base", lan.local_port_base()}};
  for (const auto& [name, base] : bases) {
    if (!PortRange{base, lan.listen_attempts()}.ReachesPastLastPort()) continue;
    KELVO_LOG(logger, kLogWarning,
              "Port range reaches past the last port, {} = {}, listen_attempts = {}: only the "
              "ports up to 65535 are tried",
              name, base, lan.listen_attempts());
  }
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
