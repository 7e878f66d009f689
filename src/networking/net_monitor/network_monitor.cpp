#include "networking/net_monitor/network_monitor.h"

#include <cstdlib>

#include "kelvo/zemba/singleton.h"

namespace kelvo::core {

NetworkMonitor& NetworkMonitor::instance() {
  using Instance = zemba::Singleton<NetworkMonitor>;
  [[maybe_unused]] static const int kListenerGoesAtExit =
      std::atexit([] { Instance::instance().setStatuCallBack(nullptr); });
  return Instance::instance();
}

bool NetworkMonitor::netReachable() {
  const NetworkStatus::Snapshot network = Look();
  return network.changes > 0 && network.reachable;
}

void NetworkMonitor::setStatuCallBack(INicChangeInterface* listener) {
  decltype(watches_) ended;  // Joined on return, after the lock is released.
  std::lock_guard lock(mutex_);
  for (const auto& watch : watches_) watch->Cancel();
  if (!ReachabilityWatch::InListener()) ended.swap(watches_);
  if (listener) watches_.push_back(std::make_unique<ReachabilityWatch>(status_, *listener));
}

}  // namespace kelvo::core
