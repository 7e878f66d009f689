#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "kelvo/zemba/logger.h"

namespace kelvo::core {

// Estimates the master's wall clock minus ours from heartbeat answers. The fastest round trip is
// trusted most, until one of the clocks jumps. Used on the network thread only.
class ClockOffsetFilter {
 public:
  struct Sample {
    std::chrono::nanoseconds round_trip;
    uint64_t master_ms;  // The master's wall clock when it answered.
    int64_t local_ms;    // Ours when the answer arrived.
  };

  explicit ClockOffsetFilter(LoggerPtr logger) : logger_(std::move(logger)) {}

  // The new offset in milliseconds, if `sample` is to be believed over the ones before it.
  std::optional<int64_t> Offer(const Sample& sample);

 private:
  const LoggerPtr logger_;
  int64_t offset_ms_ = 0;
  // The one-way time of the sample that gave the offset. Any first sample beats this.
  int64_t best_one_way_ms_ = INT32_MAX;
};

}  // namespace kelvo::core
