/*
 * Waits until the owner's deadline as it stood when the timer was armed; activity since then
 * merely makes the check wait anew.
 */
#include "networking/net_base/asio_common/read_timer.h"

namespace kelvo::core {

ReadTimer::ReadTimer(asio::io_context& context, std::function<void()> on_timeout)
    : timer_(context), on_timeout_(std::move(on_timeout)) {}

void ReadTimer::Start(std::shared_ptr<TimeoutItem> owner) {
  if (!IsWanted(*owner)) return;
  timer_.expires_at(owner->deadline());
  timer_.async_wait([this, owner](std::error_code error) {
    if (!error) Check(owner);
  });
}

void ReadTimer::Stop() {
  // `cancel` can't recall a wait that has already completed; the flag keeps its handler from
  // re-arming.
  stopped_ = true;
  timer_.cancel();
}

void ReadTimer::Check(std::shared_ptr<TimeoutItem> owner) {
  if (IsWanted(*owner) && owner->IsTimeout()) {
    on_timeout_();
    // Starts a new period, without which the next wait would expire at once.
    owner->AddTimeoutTimeAndActive();
  }
  Start(std::move(owner));
}

bool ReadTimer::IsWanted(const TimeoutItem& owner) const {
  return !stopped_ && owner.GetTimeoutMilliSeconds() > 0;
}

}  // namespace kelvo::core
