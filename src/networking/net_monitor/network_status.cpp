#include "networking/net_monitor/network_status.h"

#include <utility>

#include "networking/net_monitor/net_reach.h"
#include "networking/net_monitor/platform_network.h"

namespace kelvo::core {
namespace {

// Empty when there is none.
InterfaceAddress FirstLanAddress() {
  const auto record = QRVNetReach::ipInfoForEn();
  if (!record) return {};
  return {.ip = record->at("ip"), .mask = record->at("mask")};
}

}  // namespace

NetworkStatus::NetworkStatus() {
  const InterfaceAddress address = FirstLanAddress();
  current_ = {.reachable = HasDefaultRoute(), .ip = address.ip, .mask = address.mask};
}

NetworkStatus::Snapshot NetworkStatus::Refresh() {
  std::lock_guard lock(mutex_);
  bool reachable = HasDefaultRoute();
  const InterfaceAddress address = reachable ? FirstLanAddress() : InterfaceAddress();
  // The link may have gone down between the two questions.
  if (reachable && address.ip.empty()) reachable = HasDefaultRoute();
  const bool moved = reachable && (address.ip != current_.ip || address.mask != current_.mask);
  if (moved || reachable != current_.reachable) {
    current_.reachable = reachable;
    current_.old_ip = std::exchange(current_.ip, address.ip);
    current_.mask = address.mask;
    ++current_.changes;
  }
  return current_;
}

}  // namespace kelvo::core
