#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/rudp/clock.h"

namespace kelvo::core::rudp {

// Counts bytes, in all and over the last second. Not synchronised.
class RateMeter {
 public:
  void Add(uint64_t bytes, TimePoint now);
  uint32_t BytesPerSecond(TimePoint now) const;
  uint64_t total() const { return total_; }

 private:
  static constexpr int64_t kSlotsPerSecond = 20;
  using SlotDuration = std::chrono::duration<int64_t, std::ratio<1, kSlotsPerSecond>>;

  struct Slot {
    int64_t number = 0;
    uint64_t bytes = 0;
  };

  static int64_t SlotNumber(TimePoint time);

  std::array<Slot, kSlotsPerSecond> slots_;
  uint64_t total_ = 0;
};

// A token bucket. Not synchronised.
class RateLimiter {
 public:
  // 0 means no limit.
  void set_rate(size_t bytes_per_second) { rate_ = static_cast<double>(bytes_per_second); }

  // How many bytes may leave now.
  size_t Allowance(TimePoint now);
  void Spend(size_t bytes);
  // When the allowance will be worth asking for again.
  TimePoint NextRefill() const;

 private:
  double rate_ = 0;
  double tokens_ = 0;
  TimePoint refilled_at_;
};

}  // namespace kelvo::core::rudp
