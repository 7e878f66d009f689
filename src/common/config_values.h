#pragma once

#include <chrono>
#include <string>

#include "common/port_range.h"
#include "kelvo/config.pb.h"
#include "kelvo/zemba/logger.h"

// Values that follow from the configuration by a rule that masters and servants share.
namespace kelvo::core {

// How long one attempt to connect may take; always a second or more.
std::chrono::seconds ConnectTimeout(const RemoteConfig& remote);

// Where outgoing sockets are bound.
PortRange LocalPortRange(const LanConfig& lan);

// Warns of each port range of `lan` that reaches past the last port and so holds fewer ports than
// its setting says. Called once for each start, since the ranges are read far more often.
void WarnOfPortRangesPastLastPort(const LanConfig& lan, const LoggerPtr& logger);

// The base URL of the relay service in the configured region.
std::string GetRegionUrl(const Config& config);

// The application id under which the relay service knows this session.
std::string TurnAppId(const LanConfig& lan);

}  // namespace kelvo::core
