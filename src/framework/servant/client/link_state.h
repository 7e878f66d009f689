#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "framework/servant/client/link_services.h"
#include "zemba/clock.h"

namespace kelvo::core {

enum SockStatus {
  kSockIdle = 0,  // Nothing has been dialed yet.
  kSockConnecting = 1,
  kSockConnected = 2,    // A link is up and the handshake runs.
  kSockEstablished = 3,  // The master has accepted the link.
  kSockClosed = 4,       // For good.
  kSockBroken = 5,       // The link is gone and another will be dialed.
};

// Where a connection stands, and the waits that a close cuts short. Any thread may use it, but only
// the network thread moves the status. `mutex_` guards the reason and the count of changes.
class LinkState {
 public:
  // Tested on the waiting thread with no lock held. Whoever makes one true calls `Notify`.
  using Condition = std::function<bool()>;

  explicit LinkState(const LinkServices& services) : services_(services) {}

  SockStatus status() const { return status_; }
  void set_status(SockStatus status) { status_ = status; }

  // Asks the connection to end. Only the first request's reason is kept, unless `overrule`.
  void Close(std::optional<int> reason, bool overrule = false);
  bool closed() const { return close_.stop_requested(); }
  // For waits that are not made here.
  std::stop_token close_token() const { return close_.get_token(); }
  std::optional<int> close_reason() const;
  bool ShouldEnd() const { return closed() || !services_.IsRunning(); }

  // The end has been reported and the pending sends have failed.
  void MarkEnded();
  bool ended() const { return ended_; }

  // Waits until `done` or `deadline`, and returns `done()`.
  bool Await(const Condition& done, zemba::TimePoint deadline = zemba::TimePoint::max());
  // Waits for `time`, or until `early` or `ShouldEnd`. Returns whether to go on.
  bool Pause(std::chrono::milliseconds time, const Condition& early = nullptr);
  void Notify();

 private:
  uint64_t changes() const;

  const LinkServices& services_;
  std::atomic<SockStatus> status_{kSockIdle};
  std::stop_source close_;
  std::atomic<bool> ended_{false};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t changes_ = 0;
  std::optional<int> close_reason_;
};

}  // namespace kelvo::core
