#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "kelvo/config.pb.h"

namespace kelvo::core {

// How long a servant may stay silent, as the configuration has it.
struct SilenceLimits {
  static SilenceLimits From(const Config& config) {
    const LanConfig& lan = config.lan_config();
    const WanConfig& wan = config.wan_config();
    return {
        .heavy = Heartbeats(2, lan.heartbeat_interval()),
        .lan_inactive = Heartbeats(lan.inactivity_count(), lan.heartbeat_interval()),
        .relay_inactive = Heartbeats(wan.relay_inactivity_count(), wan.relay_heartbeat_interval())};
  }

  // Beyond this it is reported as heavily congested.
  std::chrono::seconds heavy;
  // Beyond these it is dropped.
  std::chrono::seconds lan_inactive;
  std::chrono::seconds relay_inactive;

 private:
  // Capped, so that an absurd setting still fits the clock's nanoseconds.
  static std::chrono::seconds Heartbeats(uint64_t count, uint64_t interval_s) {
    return std::chrono::seconds(std::min<uint64_t>(count * interval_s, INT32_MAX));
  }
};

}  // namespace kelvo::core
