/*
 * Derives idleness on demand from three atomics: the last activity, the timeout and the count of
 * timeouts.
 */
#include "networking/net_base/asio_common/timeout_item.h"

#include "zemba/clock.h"

namespace kelvo::core {

using std::chrono::milliseconds;

TimeoutItem::TimeoutItem() : last_active_ms_(zemba::MonotonicMilliseconds()) {}

bool TimeoutItem::IsTimeout(Clock::time_point now) const {
  // A counted timeout keeps this true although counting it moved the deadline; `SetActive` clears
  // it.
  return timeout_times_ > 0 || (timeout_ms_ > 0 && now >= deadline());
}

void TimeoutItem::SetActive() {
  timeout_times_ = 0;
  last_active_ms_ = zemba::MonotonicMilliseconds();
}

void TimeoutItem::AddTimeoutTimeAndActive() {
  ++timeout_times_;
  last_active_ms_ = zemba::MonotonicMilliseconds();
}

// Activity at 5000 ms with a timeout of 1000 gives 6001.
TimeoutItem::Clock::time_point TimeoutItem::deadline() const {
  // A silence of exactly the timeout is still in time.
  return Clock::time_point(milliseconds(last_active_ms_ + timeout_ms_ + 1));
}

}  // namespace kelvo::core
