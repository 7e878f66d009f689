#include "bench/measuring.h"

#include <algorithm>
#include <stdexcept>
#include <string>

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

void Tally::Add(int error) {
  std::unique_lock lock(mutex_);
  if (error_ == 0) error_ = error;
  const bool wake = ++count_ == awaited_ || error_ != 0;
  lock.unlock();
  if (wake) reached_.notify_one();
}

void Tally::Await(size_t count) {
  std::unique_lock lock(mutex_);
  awaited_ = count;
  const bool came =
      reached_.wait_for(lock, kLongestWait, [&] { return count_ >= count || error_ != 0; });
  Require(came, "an awaited event did not come");
  if (error_ != 0) throw std::runtime_error("the library reported error " + std::to_string(error_));
}

}  // namespace kelvo::bench
