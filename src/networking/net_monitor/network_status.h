#pragma once

#include <mutex>
#include <string>

namespace kelvo::core {

// The machine's current address and reachability, brought up to date whenever someone looks.
// `mutex_` guards the state.
class NetworkStatus {
 public:
  struct Snapshot {
    bool reachable = false;
    std::string ip;
    std::string mask;
    std::string old_ip;
    // Counts the changes, so that a reader notices those that another reader found first.
    unsigned changes = 0;
  };

  NetworkStatus();

  Snapshot Refresh();

 private:
  std::mutex mutex_;
  Snapshot current_;
};

}  // namespace kelvo::core
