#include "bench/measuring.h"

#include <algorithm>
#include <stdexcept>

namespace kelvo::bench {
namespace {

constexpr std::chrono::seconds kLongestWait{60};

}  // namespace

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Percentile(Samples samples, size_t percent) {
  std::ranges::sort(samples);
  return samples.at(samples.size() * percent / 100);
}

void Require(bool holds, const char* complaint) {
  if (!holds) throw std::runtime_error(complaint);
}

void Tally::Add(bool succeeded) {
  std::unique_lock lock(mutex_);
  failed_ |= !succeeded;
  const bool wake = ++count_ == awaited_ || failed_;
  lock.unlock();
  if (wake) reached_.notify_one();
}

void Tally::Await(size_t count) {
  std::unique_lock lock(mutex_);
  awaited_ = count;
  const bool came =
      reached_.wait_for(lock, kLongestWait, [&] { return count_ >= count || failed_; });
  Require(came, "an awaited event did not come");
  Require(!failed_, "the library reported a failure");
}

}  // namespace kelvo::bench
