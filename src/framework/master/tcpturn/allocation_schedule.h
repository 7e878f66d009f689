#pragma once

#include <chrono>
#include <optional>

#include "kelvo/zemba/logger.h"

namespace kelvo::core {

// Decides when a master may next ask for relays, so that neither a flapping link nor a failing
// service makes it ask often. Times are those of one monotonic clock. One thread uses it.
class AllocationSchedule {
 public:
  using Time = std::chrono::milliseconds;

  static constexpr std::chrono::seconds kRestAfterSuccess{30};

  // How long after `now` the next attempt is due; 0 when it is.
  Time Remaining(Time now) const;
  void OnSuccess(Time now);
  void OnFailure(Time now, const LoggerPtr& logger);

  // The pause after `retry_times` failures in a row: 2 s that double up to 32 s, each give or take
  // a quarter, and from the sixth on 55 to 60 s.
  static Time CalculateRetryBackoffMilliseconds(int retry_times);

 private:
  std::optional<Time> due_;
  int retry_times_ = 0;
};

}  // namespace kelvo::core
