#include "networking/net_base/asio_common/timeout_item.h"

namespace kelvo::core {
namespace {

using std::chrono::milliseconds;

int64_t WholeMilliseconds(TimeoutItem::Clock::time_point time) {
  return std::chrono::duration_cast<milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

TimeoutItem::TimeoutItem() : last_active_ms_(WholeMilliseconds(Clock::now())) {}

bool TimeoutItem::IsTimeout(Clock::time_point now) const {
  return timeout_times_ > 0 || (timeout_ms_ > 0 && now >= deadline());
}

void TimeoutItem::SetActive() {
  timeout_times_ = 0;
  last_active_ms_ = WholeMilliseconds(Clock::now());
}

void TimeoutItem::AddTimeoutTimeAndActive() {
  ++timeout_times_;
  last_active_ms_ = WholeMilliseconds(Clock::now());
}

TimeoutItem::Clock::time_point TimeoutItem::deadline() const {
  // A silence of exactly the timeout is still in time.
  return Clock::time_point(milliseconds(last_active_ms_ + timeout_ms_ + 1));
}

}  // namespace kelvo::core
