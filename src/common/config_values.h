#pragma once

#include <chrono>
#include <string>

#include "common/port_range.h"
#include "kelvo/config.pb.h"

// Values that follow from the configuration by a rule that masters and servants share.
namespace kelvo::core {

// How long one attempt to connect may take; always a second or more.
std::chrono::seconds ConnectTimeout(const RemoteConfig& remote);

// Where outgoing sockets are bound.
PortRange LocalPortRange(const LanConfig& lan);

// The base URL of the relay service in the configured region.
std::string GetRegionUrl(const Config& config);

// The application id under which the relay service knows this session.
std::string TurnAppId(const LanConfig& lan);

}  // namespace kelvo::core
