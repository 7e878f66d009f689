#include "networking/net_monitor/reachability_watch.h"

#include <system_error>
#include <utility>

namespace kelvo::core {
namespace {

thread_local bool is_watch_thread = false;

// An exception that left the thread would end the host's process.
template <typename Call>
void CallListener(Call call) {
  try {
    call();
  } catch (...) {
    WriteSystemLog("network listener threw an exception");
  }
}

}  // namespace

bool ReachabilityWatch::InListener() { return is_watch_thread; }

ReachabilityWatch::ReachabilityWatch(NetworkStatus& status, INicChangeInterface& listener)
    : status_(status), listener_(listener) {
  if (!changes_) return;
  try {
    thread_ = std::thread(&ReachabilityWatch::Run, this, status_.Refresh().changes);
  } catch (const std::system_error& error) {
    WriteSystemLog(std::string("network monitor not started: ") + error.what());
  }
}

ReachabilityWatch::~ReachabilityWatch() {
  Cancel();
  if (thread_.joinable()) thread_.join();
}

void ReachabilityWatch::Cancel() {
  cancelled_ = true;
  if (changes_) changes_->Cancel();
}

void ReachabilityWatch::Run(unsigned reported_changes) {
  is_watch_thread = true;
  while (changes_->Wait()) {
    const NetworkStatus::Snapshot network = status_.Refresh();
    if (std::exchange(reported_changes, network.changes) != network.changes) Report(network);
  }
}

void ReachabilityWatch::Report(const NetworkStatus::Snapshot& network) {
  if (cancelled_) return;
  WriteSystemLog(network.reachable ? "statechange_true" : "statechange_false");
  CallListener([&] { listener_.OnNicEnabled(network.reachable); });
  if (cancelled_ || network.ip.empty()) return;
  CallListener([&] { listener_.OnNicIpChanged(network.old_ip, network.ip); });
}

}  // namespace kelvo::core
