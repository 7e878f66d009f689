#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "kelvo/net_monitor.h"
#include "networking/net_monitor/network_status.h"
#include "networking/net_monitor/platform_network.h"

namespace kelvo::core {

// A thread that reports the changes of the network to one listener.
class ReachabilityWatch {
 public:
  // Whether the caller is a listener of any watch.
  static bool InListener();

  // Reports nothing if the system grants no subscription or no thread.
  ReachabilityWatch(NetworkStatus& status, INicChangeInterface& listener);
  // Waits for a call under way, so it must not run in a listener.
  ~ReachabilityWatch();

  // Any thread: no further call of the listener begins.
  void Cancel();

 private:
  void Run(unsigned reported_changes);
  void Report(const NetworkStatus::Snapshot& network);

  NetworkStatus& status_;
  INicChangeInterface& listener_;
  const std::unique_ptr<NetworkChanges> changes_ = NetworkChanges::Subscribe();
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

}  // namespace kelvo::core
