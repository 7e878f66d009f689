#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/zemba/logger.h"

namespace kelvo::core {

// What a panel says of its AirPlay receiver.
struct AirplayInfo {
  std::string panel_id;
  std::string panel_name;
  std::string hwaddr;
  std::vector<std::string> addresses;
  uint16_t port = 0;
};

// Reads the info text that a panel publishes as a master, and logs what is wrong with it.
std::optional<AirplayInfo> ParseAirplayInfo(const std::string& master_info,
                                            const LoggerPtr& logger);

}  // namespace kelvo::core
