#pragma once

#include <atomic>
#include <chrono>

#include "zemba/clock.h"

namespace kelvo::core {

// Lets something frequent, such as a log line, happen once in a period. Safe on any thread.
class Throttle {
 public:
  explicit constexpr Throttle(zemba::Clock::duration period) : period_(period) {}

  // True at the first call, and then once the period since the last true result is over.
  bool Allows(zemba::TimePoint now = zemba::Clock::now()) {
    zemba::TimePoint next = next_.load(std::memory_order_relaxed);
    return now >= next && next_.compare_exchange_strong(next, now + period_);
  }

  // Whether a period is running, so that `Allows` would say no.
  bool IsWaiting(zemba::TimePoint now = zemba::Clock::now()) const { return now < next_.load(); }
  void BeginPeriod(zemba::TimePoint now = zemba::Clock::now()) { next_ = now + period_; }
  void EndPeriod() { next_ = zemba::TimePoint(); }

 private:
  const zemba::Clock::duration period_;
  std::atomic<zemba::TimePoint> next_{};
};

}  // namespace kelvo::core
