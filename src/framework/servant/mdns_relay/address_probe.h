#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kelvo/zemba/logger.h"

namespace kelvo::core {

// Dials all dotted IPv4 addresses among `addresses` at once, and gives the first that accepts, in
// host byte order. Blocks the caller: gives nothing once all have failed, after five seconds, or as
// soon as `stop` is requested.
std::optional<uint32_t> CheckConnectableIp(const std::vector<std::string>& addresses, uint16_t port,
                                           const std::stop_token& stop, const LoggerPtr& logger);

}  // namespace kelvo::core
