#include "framework/servant/client/clock_offset_filter.h"

#include <cstdlib>

#include "zemba/clock.h"

namespace kelvo::core {
namespace {

// An answer this slow says too little about when it was given.
constexpr std::chrono::milliseconds kSlowRoundTrip{2000};
// A larger change means that one of the clocks was set.
constexpr int64_t kMaxDriftMs = 500;
// No clock reads this much, and below it none of the sums can overflow.
constexpr uint64_t kMaxClockMs = uint64_t{1} << 60;

}  // namespace

std::optional<int64_t> ClockOffsetFilter::Offer(const Sample& sample) {
  if (sample.round_trip >= kSlowRoundTrip || sample.master_ms > kMaxClockMs) return std::nullopt;

  const int64_t one_way_ms = zemba::ToMilliseconds(sample.round_trip) / 2;
  const int64_t offset_ms = static_cast<int64_t>(sample.master_ms) - sample.local_ms + one_way_ms;
  const int64_t change_ms = offset_ms - offset_ms_;
  if (std::abs(change_ms) > kMaxDriftMs) {
    KELVO_LOG(logger_, kLogWarning,
              "TimeDelta change by large margin, delta = {} , margin = {}, rtt = {}", offset_ms,
              change_ms, one_way_ms);
  } else if (one_way_ms < best_one_way_ms_) {
    KELVO_LOG(logger_, kLogWarning,
              "TimeDelta change by smaller rtt, delta = {} , oldrtt = {}, newrtt = {}", offset_ms,
              change_ms, one_way_ms);
  } else {
    return std::nullopt;
  }

  offset_ms_ = offset_ms;
  best_one_way_ms_ = one_way_ms;
  return offset_ms;
}

}  // namespace kelvo::core
