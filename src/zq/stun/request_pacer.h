#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "zemba/clock.h"
#include "zq/kvlist.h"

namespace kelvo::core::stun {

// Says when a client repeats its request: first at `start`, then at an interval.
class RequestPacer {
 public:
  RequestPacer(zemba::TimePoint start, std::chrono::milliseconds interval)
      : start_(start), interval_(interval) {}

  bool IsDue(zemba::TimePoint now) const {
    return now >= start_ && (!last_sent_ || now - *last_sent_ > interval_);
  }
  void MarkSent(zemba::TimePoint now) { last_sent_ = now; }
  // Makes the next request due without waiting out the interval.
  void Hurry() { last_sent_.reset(); }

 private:
  zemba::TimePoint start_;
  std::chrono::milliseconds interval_;
  std::optional<zemba::TimePoint> last_sent_;
};

// A retry interval in milliseconds, kept between 100 ms and `longest`.
inline std::chrono::milliseconds RetryOption(const zq_kvlist* options, const char* key,
                                             std::chrono::milliseconds fallback,
                                             std::chrono::milliseconds longest) {
  constexpr std::chrono::milliseconds kShortest{100};
  const uint64_t asked = zq_kvlist_get_u64(options, key, static_cast<uint64_t>(fallback.count()));
  return std::chrono::milliseconds(std::clamp<uint64_t>(asked, kShortest.count(), longest.count()));
}

}  // namespace kelvo::core::stun
