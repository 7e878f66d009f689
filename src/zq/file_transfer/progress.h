#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "zq/kvlist.h"

namespace kelvo::core::ft {

// Spaces the progress events of one task by the interval that the task asks for.
class ProgressPacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressPacer(const zq_kvlist* task)
      : interval_(std::max(zq_kvlist_get_u32(task, "file_update_time_msec", kDefaultMilliseconds),
                           kShortestMilliseconds)) {}

  // Whether an event is due, which the first one always is. If so, it counts as raised.
  bool TakeTurn(Clock::time_point now = Clock::now()) {
    if (last_ && now - *last_ <= interval_) return false;
    last_ = now;
    return true;
  }

  // Makes the next event due at once.
  void Reset() { last_.reset(); }

 private:
  static constexpr int kDefaultMilliseconds = 1000;
  static constexpr int kShortestMilliseconds = 100;

  const std::chrono::milliseconds interval_;
  std::optional<Clock::time_point> last_;
};

// About how many of the `sent` file bytes have arrived. The connection counts packet headers too:
// `written` and `acknowledged` are its bytes since the file's first block.
uint64_t AcknowledgedPosition(uint64_t sent, uint64_t written, uint64_t acknowledged,
                              uint64_t block_size);

}  // namespace kelvo::core::ft
