#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "networking/net_protocols/kelvo.pb.h"
#include "zemba/thread_safe.h"

namespace kelvo::core {

// What a servant has learnt from its master. The network thread and the "callback" thread write it
// and any thread reads it, so each value is guarded on its own.
struct CurrentMaster {
  static constexpr int64_t kUnknownTimeDelta = std::numeric_limits<int64_t>::max();
  // What is assumed before the first attempt to connect: too old for any optional feature.
  static constexpr int kInitialProtocolVersion = 5;

  // The clock offset stays: it is still the best guess until another master gives a new one.
  void Forget() {
    record.write(std::nullopt);
    lan_ips.write({});
    protocol_version = 0;
  }

  // What it has said about itself, with every text whole.
  zemba::ThreadSafe<std::optional<MasterInfoNotify>, std::mutex> record;
  // Its addresses that are not relayed.
  zemba::ThreadSafe<std::vector<std::string>, std::mutex> lan_ips;
  std::atomic<int> protocol_version = kInitialProtocolVersion;
  // Its wall clock minus ours, in milliseconds.
  std::atomic<int64_t> time_delta = kUnknownTimeDelta;
};

}  // namespace kelvo::core
