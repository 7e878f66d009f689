#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelvo::core::rudp {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

inline constexpr TimePoint kNever = TimePoint::max();

// A negative timeout means no limit.
inline TimePoint DeadlineAfter(int timeout_ms) {
  return timeout_ms < 0 ? kNever : Clock::now() + std::chrono::milliseconds(timeout_ms);
}

// Returns `ready()`. A deadline that has passed costs no system call.
template <typename Predicate>
bool WaitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
               TimePoint deadline, Predicate ready) {
  if (ready()) return true;
  if (deadline == kNever) {
    condition.wait(lock, ready);
    return true;
  }
  return Clock::now() < deadline && condition.wait_until(lock, deadline, ready);
}

}  // namespace kelvo::core::rudp
