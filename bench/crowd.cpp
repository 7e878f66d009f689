// A full room.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <thread>

#include "bench/benchmarks.h"
#include "bench/session.h"
#include "support/process.h"
#include "support/resources.h"

namespace kelvo::bench {
namespace {

// All hosts share one kernel, whose neighbour table would overflow with a host for each servant.
constexpr int kServantsPerHost = 10;

// Tells what share of one core a process has used since this was made.
class CpuMeter {
 public:
  explicit CpuMeter(pid_t process) {
    Require(clock_getcpuclockid(process, &clock_) == 0, "the process has no clock");
    used_at_start_ = SecondsUsed();
  }

  double percent() const { return 100 * (SecondsUsed() - used_at_start_) / SecondsSince(start_); }

 private:
  double SecondsUsed() const {
    timespec used{};
    Require(clock_gettime(clock_, &used) == 0, "the process has ended");
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
  }

  const Clock::time_point start_ = Clock::now();
  clockid_t clock_{};
  double used_at_start_ = 0;
};

double ResidentKib(const test::Process& process) {
  return static_cast<double>(test::ResidentBytes(process.pid())) / 1024;
}

}  // namespace

void ServeCrowd() {
  Master master;
  std::cout << master.address() << std::endl;
  std::cin.get();
}

void Crowd(const Scale& scale) {
  const int count = scale.crowd_servants;
  test::Lan lan;
  test::Process master = lan.AddHost("10.0.0.1/24").Run([] {
    return test::Process({std::filesystem::read_symlink("/proc/self/exe"), kCrowdMasterFlag});
  });
  Require(master.WaitForOutput("\n"), "the master did not start");
  const std::string address = master.output().substr(0, master.output().find('\n'));
  const double kib_alone = ResidentKib(master);

  Servants servants;
  for (int host = 2; std::ssize(servants) < count; ++host) {
    const auto visit = lan.AddHost("10.0.0." + std::to_string(host) + "/24").Enter();
    servants.resize(std::min<size_t>(count, servants.size() + kServantsPerHost));
  }
  const auto start = Clock::now();
  servants.Join(address);
  std::printf("kelvo.join servants=%d seconds=%.2f\n", count, SecondsSince(start));

  std::this_thread::sleep_for(scale.idle_span / 4);
  const CpuMeter master_cpu(master.pid());
  const CpuMeter servants_cpu(getpid());
  std::this_thread::sleep_for(scale.idle_span);
  std::printf(
      "kelvo.idle servants=%d master_cpu_percent=%.2f master_kib_per_servant=%.0f "
      "servant_cpu_percent=%.3f\n",
      count, master_cpu.percent(), (ResidentKib(master) - kib_alone) / count,
      servants_cpu.percent() / count);

  // A servant that lost its master meanwhile would have made the room cheaper than it is.
  for (Servant& servant : servants) servant.Send({""}, "still here");
  for (Servant& servant : servants) servant.ended_sends().Await(1);
  master.CloseInput();
  Require(master.Wait() == 0, "the master did not stop");
}

}  // namespace kelvo::bench
