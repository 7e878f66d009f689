#pragma once

#include <chrono>
#include <cstddef>

#include "framework/servant/client/link_log.h"
#include "zemba/clock.h"

namespace kelvo::core {

// Logs once a second how much a link has carried each way. Used on the network thread only.
class TrafficWindow {
 public:
  void AddSent(size_t bytes) { sent_ += bytes; }
  void AddReceived(size_t bytes) { received_ += bytes; }

  void LogIfFull(const LinkLog& log, zemba::TimePoint now) {
    if (now - start_ < kLength) return;
    LINK_LOG(log, kLogDetail, "NetworkThread wait_send_={}, msg_send_len={}, msg_recv_len={}",
             sent_ > received_, sent_, received_);
    start_ = now;
    sent_ = received_ = 0;
  }

 private:
  static constexpr std::chrono::seconds kLength{1};

  zemba::TimePoint start_{};
  size_t sent_ = 0;
  size_t received_ = 0;
};

}  // namespace kelvo::core
