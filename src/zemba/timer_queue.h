#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "zemba/clock.h"

namespace zemba {

// Functions waiting for their time, run by whichever thread drives the queue. Any thread may add
// and clear; functions run and are destroyed outside `mutex_`.
class TimerQueue {
 public:
  // Returns the milliseconds from the end of this run to the next; 0 or less ends the timer.
  using TimeoutFun = std::function<int()>;

  // What ExecuteTimeoutFuns returns when nothing waits.
  static constexpr int64_t kNoTimer = -1;

  void AddTimeoutFun(TimeoutFun fun, int delay_ms);
  void AddTimeoutFun(TimeoutFun fun, std::chrono::milliseconds delay);

  // Runs what is due, earliest first, for as long as `proceed` (if given) allows. Returns the
  // milliseconds until the next is due, rounded up, or kNoTimer.
  int64_t ExecuteTimeoutFuns(const std::function<bool()>& proceed = nullptr);

  std::optional<TimePoint> next_due() const;

  // A function that is running now is not reached, and may ask to run again.
  void Clear();
  // Moves the timers of `other` here.
  void TakeFrom(TimerQueue& other);

 private:
  using Timers = std::multimap<TimePoint, TimeoutFun>;

  Timers TakeAll();

  mutable std::mutex mutex_;
  Timers timers_;
};

// A timer function that runs `task` and asks to run again after `period`, unless that is zero.
TimerQueue::TimeoutFun Repeating(std::function<void()> task, std::chrono::milliseconds period);

}  // namespace zemba
