// A full room.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "bench/benchmarks.h"
#include "bench/session.h"
#include "support/resources.h"

namespace kelvo::bench {
namespace {

// All hosts share one kernel, whose neighbour table would overflow with a host for each servant.
constexpr int kServantsPerHost = 10;

double ResidentKib(pid_t process) {
  return static_cast<double>(test::ResidentBytes(process)) / 1024;
}

}  // namespace

void Crowd(const Scale& scale) {
  const int count = scale.crowd_servants;
  test::Lan lan;
  const MasterProcess master(lan.AddHost("10.0.0.1/24"));
  const std::string& address = master.address();
  const double kib_alone = ResidentKib(master.pid());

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
      count, master_cpu.percent(), (ResidentKib(master.pid()) - kib_alone) / count,
      servants_cpu.percent() / count);

  // A servant that lost its master meanwhile would have made the room cheaper than it is.
  for (Servant& servant : servants) servant.Send({""}, "still here");
  for (Servant& servant : servants) servant.ended_sends().Await(1);
}

}  // namespace kelvo::bench
