#pragma once

#include <chrono>
#include <functional>

#include "zemba/clock.h"

namespace kelvo::core {

// Gives the time since some fixed origin. Any thread may call it, also under a lock.
using MillisecondClock = std::function<std::chrono::milliseconds()>;

inline std::chrono::milliseconds MonotonicTime() {
  return std::chrono::milliseconds(zemba::MonotonicMilliseconds());
}

inline std::chrono::milliseconds WallTime() {
  return std::chrono::milliseconds(zemba::WallMilliseconds());
}

// The clocks by which a context's tables age. Tests replace them to skip the waiting.
struct ContextClocks {
  MillisecondClock monotonic = MonotonicTime;  // send deadlines and the duplicate filter
  MillisecondClock wall = WallTime;            // the ages of known masters
};

}  // namespace kelvo::core
