#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/net_monitor.h"
#include "networking/net_monitor/network_status.h"
#include "networking/net_monitor/reachability_watch.h"

namespace kelvo::core {

// The monitor that hosts see. `mutex_` guards the list of watches and is not held while one is
// joined.
class NetworkMonitor final : public QRVNetwork {
 public:
  // Never destroyed, but its thread ends when the process exits or the library is unloaded.
  static NetworkMonitor& instance();

  NetworkStatus::Snapshot Look() { return status_.Refresh(); }

  std::string ipaddr() override { return Look().ip; }
  std::string ipmask() override { return Look().mask; }
  std::string oldIp() override { return Look().old_ip; }
  bool netReachable() override;
  void setStatuCallBack(INicChangeInterface* listener) override;

 private:
  NetworkStatus status_;
  std::mutex mutex_;
  // The current listener's is the last. Any others were cancelled from within a listener, which
  // can't join them.
  std::vector<std::unique_ptr<ReachabilityWatch>> watches_;
};

}  // namespace kelvo::core
