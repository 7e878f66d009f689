#pragma once

#include <chrono>

namespace kelvo::core {

class Config;

// The version of this library, for the start banners.
extern const char* const kKelvoVersion;

// What this library announces to its peers.
inline constexpr int kProtocolVersion = 305;
inline constexpr int kOsType = 4;

namespace Utils {

// What a peer that announced `proto_ver` understands.
constexpr bool IsSupportKelvoCore(int proto_ver) { return proto_ver >= 300; }
constexpr bool IsSupportPriPendingQueue(int proto_ver) { return proto_ver >= 301; }
constexpr bool IsSupportRelayMessageV2(int proto_ver) { return proto_ver >= 302; }
constexpr bool IsSupportStreamChannel(int proto_ver) { return proto_ver >= 303; }
constexpr bool IsSupportDiscoveryQueryMasterInfo(int proto_ver) { return proto_ver >= 304; }

// A uniform draw that includes both bounds; `low` when they are reversed. Not for secrets.
int GetRandomInteger(int low, int high);

struct RetryDecision {
  bool retry = false;
  // How long to wait before the next attempt; 0 when there is none.
  std::chrono::milliseconds next_delay{0};
};

// Whether to try to connect again after `failed_attempts` (1 after the first failure). Whatever
// the configuration says, the answer is no in the end.
RetryDecision RetryFactor(const Config& config, int failed_attempts);

constexpr int GetOSType() { return kOsType; }
// The major version of the kernel, or 0 when unknown.
int GetOSVersion();

// Lets peers in through the host's firewall where programs are expected to ask for that. On Linux
// the firewall is the administrator's, so there is nothing to do.
inline void SetFirewallRule() {}

}  // namespace Utils
}  // namespace kelvo::core
