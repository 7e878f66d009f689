#include "framework/servant/client/link_state.h"

#include <algorithm>

namespace kelvo::core {
namespace {

// Nobody announces that the services have stopped running, so a wait looks for itself.
constexpr std::chrono::milliseconds kRecheckPeriod{100};

}  // namespace

void LinkState::Close(std::optional<int> reason, bool overrule) {
  {
    std::lock_guard lock(mutex_);
    if (reason && (!closed() || overrule)) close_reason_ = reason;
    close_.request_stop();
  }
  Notify();
}

std::optional<int> LinkState::close_reason() const {
  std::lock_guard lock(mutex_);
  return close_reason_;
}

void LinkState::MarkEnded() {
  ended_ = true;
  Notify();
}

bool LinkState::Await(const Condition& done, zemba::TimePoint deadline) {
  for (;;) {
    const uint64_t seen = changes();
    if (done()) return true;
    const zemba::TimePoint now = zemba::Clock::now();
    if (now >= deadline) return false;

    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, std::min(deadline, now + kRecheckPeriod),
                        [&] { return changes_ != seen; });
  }
}

bool LinkState::Pause(std::chrono::milliseconds time, const Condition& early) {
  Await([&] { return ShouldEnd() || (early && early()); }, zemba::Clock::now() + time);
  return !ShouldEnd();
}

void LinkState::Notify() {
  std::lock_guard lock(mutex_);
  ++changes_;
  changed_.notify_all();
}

uint64_t LinkState::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

}  // namespace kelvo::core
