#pragma once

#include <utility>

#include "common/rudp/clock.h"

namespace kelvo::core::rudp {

// What a thread sleeps on while it polls. Sockets notify it, and other threads may interrupt it.
// `mutex_` guards both flags, and no other lock is taken under it.
class Waiter {
 public:
  void Notify() { Raise(notified_); }
  void Interrupt() { Raise(interrupted_); }

  // True when the sockets deserve another look; false once interrupted or past the deadline.
  bool Wait(TimePoint deadline) {
    std::unique_lock lock(mutex_);
    const bool raised =
        WaitUntil(raised_, lock, deadline, [this] { return notified_ || interrupted_; });
    notified_ = false;
    return raised && !std::exchange(interrupted_, false) && Clock::now() < deadline;
  }

 private:
  void Raise(bool& flag) {
    std::lock_guard lock(mutex_);
    flag = true;
    raised_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable raised_;
  bool notified_ = false;
  bool interrupted_ = false;
};

}  // namespace kelvo::core::rudp
