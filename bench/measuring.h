#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace kelvo::bench {

using Clock = std::chrono::steady_clock;
using Samples = std::vector<double>;

double SecondsSince(Clock::time_point start);
double Percentile(Samples samples, size_t percent);
inline double Median(const Samples& samples) { return Percentile(samples, 50); }
inline double Megabits(size_t bytes) { return static_cast<double>(bytes) * 8 / 1e6; }

// Throws `complaint` unless the condition holds.
void Require(bool holds, const char* complaint);

// Counts events that the library's threads raise, for one other thread to wait on. `mutex_` guards
// the counts.
class Tally {
 public:
  // Any `error` but 0 makes the event a failure.
  void Add(int error = 0);
  // Waits for `count` events in all. Throws if one was a failure, or if they don't come.
  void Await(size_t count);

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  size_t count_ = 0;
  size_t awaited_ = 0;
  int error_ = 0;
};

}  // namespace kelvo::bench
