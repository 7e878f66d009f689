#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

namespace kelvo::bench {

using Clock = std::chrono::steady_clock;
using Samples = std::vector<double>;

double SecondsSince(Clock::time_point start);
double Percentile(Samples samples, size_t percent);
inline double Median(const Samples& samples) { return Percentile(samples, 50); }
inline double Megabits(size_t bytes) { return static_cast<double>(bytes) * 8 / 1e6; }

// Tells how much CPU time a process, and the busiest of its threads, have used since this was
// made.
class CpuMeter {
 public:
  explicit CpuMeter(pid_t process);

  // Of one core.
  double percent() const { return 100 * seconds() / SecondsSince(start_); }
  double seconds() const;
  // Of the thread that has used the most.
  double busiest_thread_seconds() const;

 private:
  using ThreadTimes = std::map<pid_t, double>;
  double SecondsUsed() const;
  ThreadTimes ThreadSecondsUsed() const;

  const pid_t process_;
  const Clock::time_point start_ = Clock::now();
  clockid_t clock_{};
  double used_at_start_ = 0;
  ThreadTimes threads_at_start_;
};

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
