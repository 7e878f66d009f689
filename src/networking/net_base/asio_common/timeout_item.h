#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace kelvo::core {

// Keeps track of how long something has been silent. The operations are safe on any thread.
class TimeoutItem {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultTimeout{1000};

  TimeoutItem();
  virtual ~TimeoutItem() = default;

  // True while a counted timeout stands, or when the silence has outlasted a positive timeout.
  bool IsTimeout(Clock::time_point now = Clock::now()) const;
  // The timeouts counted since the last `SetActive`.
  int32_t GetTimeoutTimes() const { return timeout_times_; }
  // Ends the silence and forgets the counted timeouts.
  void SetActive();
  // Counts one timeout and starts the next period.
  void AddTimeoutTimeAndActive();
  // A timeout below 1 means none.
  void SetTimeoutMilliSeconds(int ms) { timeout_ms_ = ms; }
  int64_t GetTimeoutMilliSeconds() const { return timeout_ms_; }

  // The first moment at which the current period has run out.
  Clock::time_point deadline() const;

  // Called by the poller that watches this item. Set it before `AddTimeoutItem`.
  std::function<void()> timeout_callback;

 private:
  std::atomic<int64_t> timeout_ms_{kDefaultTimeout.count()};
  std::atomic<int64_t> last_active_ms_;
  std::atomic<int32_t> timeout_times_{0};
};

}  // namespace kelvo::core
