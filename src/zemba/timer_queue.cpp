#include "zemba/timer_queue.h"

#include <utility>

namespace zemba {

using std::chrono::milliseconds;

void TimerQueue::AddTimeoutFun(TimeoutFun fun, int delay_ms) {
  AddTimeoutFun(std::move(fun), milliseconds(delay_ms));
}

void TimerQueue::AddTimeoutFun(TimeoutFun fun, milliseconds delay) {
  std::lock_guard lock(mutex_);
  timers_.emplace(Clock::now() + delay, std::move(fun));
}

int64_t TimerQueue::ExecuteTimeoutFuns(const std::function<bool()>& proceed) {
  while (true) {
    std::unique_lock lock(mutex_);
    if (timers_.empty()) return kNoTimer;
    const auto left = std::chrono::ceil<milliseconds>(timers_.begin()->first - Clock::now());
    if (left > milliseconds::zero()) return left.count();
    if (proceed && !proceed()) return 0;
    TimeoutFun fun = std::move(timers_.extract(timers_.begin()).mapped());
    lock.unlock();

    if (const int again_ms = fun(); again_ms > 0) AddTimeoutFun(std::move(fun), again_ms);
  }
}

std::optional<TimePoint> TimerQueue::next_due() const {
  std::lock_guard lock(mutex_);
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first;
}

void TimerQueue::Clear() { TakeAll(); }

void TimerQueue::TakeFrom(TimerQueue& other) {
  Timers taken = other.TakeAll();
  std::lock_guard lock(mutex_);
  timers_.merge(taken);
}

TimerQueue::Timers TimerQueue::TakeAll() {
  std::lock_guard lock(mutex_);
  return std::exchange(timers_, {});
}

TimerQueue::TimeoutFun Repeating(std::function<void()> task, milliseconds period) {
  return [task = std::move(task), period] {
    task();
    return static_cast<int>(period.count());
  };
}

}  // namespace zemba
