#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/servant/mdns_relay/airplay_info.h"

namespace kelvo::core {

// The mDNS message that offers the AirPlay and RAOP services of `panel` at `address`, which is in
// host byte order. Nothing when the panel has no name, or its texts do not fit into DNS records.
std::optional<std::string> BuildAirplayAnnouncement(const AirplayInfo& panel,
                                                    const std::string& receiver_id,
                                                    uint32_t address);

}  // namespace kelvo::core
