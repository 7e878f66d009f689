#pragma once

#include <chrono>
#include <cstdint>

namespace zemba {

// The clock of every timer and timeout. It starts at boot, so 0 is not "long ago".
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

inline int64_t ToMilliseconds(std::chrono::nanoseconds span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

inline int64_t MonotonicMilliseconds() { return ToMilliseconds(Clock::now().time_since_epoch()); }

// Milliseconds since 1970, for what hosts and peers compare with their own clocks.
inline int64_t WallMilliseconds() {
  return ToMilliseconds(std::chrono::system_clock::now().time_since_epoch());
}

}  // namespace zemba
