#include "bench/measuring.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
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

CpuMeter::CpuMeter(pid_t process) : process_(process) {
  Require(clock_getcpuclockid(process, &clock_) == 0, "the process has no clock");
  used_at_start_ = SecondsUsed();
  threads_at_start_ = ThreadSecondsUsed();
}

double CpuMeter::seconds() const { return SecondsUsed() - used_at_start_; }

double CpuMeter::busiest_thread_seconds() const {
  double busiest = 0;
  for (const auto& [thread, used] : ThreadSecondsUsed()) {
    const auto before = threads_at_start_.find(thread);
    busiest = std::max(busiest, used - (before == threads_at_start_.end() ? 0 : before->second));
  }
  return busiest;
}

double CpuMeter::SecondsUsed() const {
  timespec used{};
  Require(clock_gettime(clock_, &used) == 0, "the process has ended");
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// The first figure of a thread's schedstat is the time that it has run, in nanoseconds.
CpuMeter::ThreadTimes CpuMeter::ThreadSecondsUsed() const {
  ThreadTimes times;
  const std::filesystem::path tasks = "/proc/" + std::to_string(process_) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    double nanoseconds = 0;
    if (std::ifstream(task.path() / "schedstat") >> nanoseconds) {
      times[std::stoi(task.path().filename())] = nanoseconds / 1e9;
    }
  }
  return times;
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
