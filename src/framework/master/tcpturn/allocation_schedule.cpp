#include "framework/master/tcpturn/allocation_schedule.h"

#include <algorithm>

#include "common/utils.h"

namespace kelvo::core {
namespace {

using namespace std::chrono_literals;
using Time = AllocationSchedule::Time;

constexpr int kMaxDoublings = 5;
constexpr Time kBackoffUnit = 1s;
constexpr Time kLongBackoffLow = 55s;
constexpr Time kLongBackoffHigh = 60s;

Time RandomBetween(Time low, Time high) {
  return Time(
      Utils::GetRandomInteger(static_cast<int>(low.count()), static_cast<int>(high.count())));
}

}  // namespace

Time AllocationSchedule::Remaining(Time now) const {
  return std::max(due_.value_or(now) - now, Time::zero());
}

void AllocationSchedule::OnSuccess(Time now) {
  retry_times_ = 0;
  due_ = now + kRestAfterSuccess;
}

void AllocationSchedule::OnFailure(Time now, const LoggerPtr& logger) {
  const Time backoff = CalculateRetryBackoffMilliseconds(++retry_times_);
  KELVO_LOG(logger, kLogInfo, "retry backoff, retry_times={}, backoff_ms={}", retry_times_,
            backoff.count());
  due_ = now + backoff;
}

Time AllocationSchedule::CalculateRetryBackoffMilliseconds(int retry_times) {
  if (retry_times <= 0) return Time::zero();
  if (retry_times > kMaxDoublings) return RandomBetween(kLongBackoffLow, kLongBackoffHigh);
  const Time middle = kBackoffUnit * (1 << retry_times);
  const Time jitter = middle / 4;
  return RandomBetween(middle - jitter, middle + jitter);
}

}  // namespace kelvo::core
