// kelvo_bench [--brief] [NAME...]
//
// Runs the named benchmarks, or all. With --brief they do just enough to show that they work.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include <string_view>

#include "bench/benchmarks.h"
#include "support/sandbox.h"

namespace kelvo::bench {
namespace {

using namespace std::chrono_literals;

struct Benchmark {
  const char* name;
  void (*run)(const Scale&);
};

// Endurance comes first: later it would fill memory that others have freed, and seem to need none.
constexpr Benchmark kBenchmarks[] = {{"endurance", Endurance},
                                     {"round_trip", RoundTrip},
                                     {"throughput", Throughput},
                                     {"fan_out", FanOut},
                                     {"relay_cost", RelayCost},
                                     {"stream", Streams},
                                     {"large_command", LargeCommand},
                                     {"file", Files},
                                     {"crowd", Crowd},
                                     {"stalled", StalledReceiver},
                                     {"door", Door},
                                     {"answer_flood", AnswerFlood},
                                     {"silent_joins", SilentJoins}};

constexpr Scale kBrief = {.runs = 1,
                          .warm_up = 20ms,
                          .span = 100ms,
                          .fan_out_receivers = 5,
                          .endurance_sends = 4000,
                          .large_command_bytes = 4 << 20,
                          .file_bytes = 2 << 20,
                          .crowd_servants = 5,
                          .stalled_commands = 200,
                          .flood_commands = 20,
                          .silent_joins = 10,
                          .settle = 1s,
                          .idle_span = 200ms,
                          .door_idle_links = 101,
                          .door_trickling_links = 10,
                          .door_span = 3000ms};

// A crowd of servants in one process needs thousands.
void AllowAllDescriptors() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

bool IsBenchmark(std::string_view name) {
  return std::ranges::find(kBenchmarks, name, &Benchmark::name) != std::end(kBenchmarks);
}

int PrintUsage() {
  std::fputs("usage: kelvo_bench [--brief]", stderr);
  for (const Benchmark& benchmark : kBenchmarks) std::fprintf(stderr, " [%s]", benchmark.name);
  std::fputs("\n", stderr);
  return 2;
}

int Run(std::set<std::string_view> arguments) {
  if (arguments.contains(kMasterProcessFlag)) {
    ServeAsMaster();
    return 0;
  }
  const Scale scale = arguments.erase("--brief") > 0 ? kBrief : Scale();
  if (!std::ranges::all_of(arguments, IsBenchmark)) return PrintUsage();

  AllowAllDescriptors();
  for (const Benchmark& benchmark : kBenchmarks) {
    if (arguments.empty() || arguments.contains(benchmark.name)) benchmark.run(scale);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace kelvo::bench

int main(int argc, char** argv) {
  argv = kelvo::test::Sandboxed(argv);
  try {
    return kelvo::bench::Run({argv + 1, argv + argc});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvo_bench: %s\n", error.what());
    return 1;
  }
}
