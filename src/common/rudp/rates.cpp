/*
 * Measures throughput and limits it. RateMeter sorts bytes into a ring of 50 ms slots and sums the
 * recent ones, while RateLimiter earns tokens with time and pays them out for bytes. A caller asks
 * for the Allowance, sends no more than that and reports it to Spend.
 */
#include "common/rudp/rates.h"

#include <algorithm>
#include <limits>

namespace kelvo::core::rudp {
namespace {

using Seconds = std::chrono::duration<double>;

constexpr std::chrono::milliseconds kRefillInterval{10};
// Unused allowance is kept this long, so that a late wake-up does not lower the rate.
constexpr Seconds kLongestBurst{0.1};

}  // namespace

void RateMeter::Add(uint64_t bytes, TimePoint now) {
  const int64_t number = SlotNumber(now);
  Slot& slot = slots_[static_cast<size_t>(number % kSlotsPerSecond)];
  // Slot 45 reuses the place of slot 25, whose bytes are over a second old and must go.
  if (slot.number != number) slot = {number, 0};
  slot.bytes += bytes;
  total_ += bytes;
}

uint32_t RateMeter::BytesPerSecond(TimePoint now) const {
  const int64_t oldest = SlotNumber(now) - kSlotsPerSecond + 1;
  uint64_t bytes = 0;
  for (const Slot& slot : slots_) {
    if (slot.number >= oldest) bytes += slot.bytes;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max()));
}

int64_t RateMeter::SlotNumber(TimePoint time) {
  return std::chrono::duration_cast<SlotDuration>(time.time_since_epoch()).count();
}

size_t RateLimiter::Allowance(TimePoint now) {
  if (rate_ == 0) return std::numeric_limits<size_t>::max();
  // At 5 bytes a second the burst is worth 0.5, and without the floor of 1 no byte would ever
  // leave.
  const double capacity = std::max(1.0, rate_ * kLongestBurst.count());
  tokens_ = std::min(capacity, tokens_ + rate_ * Seconds(now - refilled_at_).count());
  refilled_at_ = now;
  return static_cast<size_t>(tokens_);
}

void RateLimiter::Spend(size_t bytes) {
  tokens_ = std::max(0.0, tokens_ - static_cast<double>(bytes));
}

TimePoint RateLimiter::NextRefill() const {
  return rate_ == 0 ? kNever : refilled_at_ + kRefillInterval;
}

}  // namespace kelvo::core::rudp
