// Large messages through the master.
#include <cstdio>

#include "bench/benchmarks.h"
#include "bench/session.h"
#include "kelvo/module.h"

namespace kelvo::bench {
namespace {

constexpr size_t kFrameBytes = 64 << 10;
// Nothing confirms a stream, so a sender that ran ahead without limit would only fill queues.
constexpr size_t kFramesInFlight = 64;

class StreamModule : public core::AbstractModule {
 public:
  // The servant owns the module.
  static StreamModule& LoadInto(Servant& servant) {
    auto* module = new StreamModule;
    Require(servant.api().implement()->LoadModule(kId, module) == kErrorNone,
            "the module was refused");
    return *module;
  }

  void SendFrame(const char* receiver) {
    const int64_t sid = context()->SendModuleStream(kId, 0, &receiver, 1, frame_.data(),
                                                    frame_.size(), /*at_once=*/true);
    Require(sid > 0, "a frame was refused");
  }

  Tally& arrivals() { return arrivals_; }

 private:
  static constexpr KelvoModuleID kId = kKelvoModuleScreencast;

  void OnModuleStreamArrive(int64_t, const char*, int, int, const char*, size_t len) override {
    arrivals_.Add(len == kFrameBytes ? kErrorNone : kErrorBadPackage);
  }

  const std::string frame_ = std::string(kFrameBytes, 'f');
  Tally arrivals_;
};

double StreamMegabitsPerSecond(const Scale& scale) {
  Session session(2);
  StreamModule& source = StreamModule::LoadInto(session.sender());
  StreamModule& sink = StreamModule::LoadInto(session.receiver());

  size_t sent = 0;
  const auto stream_for = [&](Clock::duration span) {
    const auto start = Clock::now();
    const size_t sent_before = sent;
    while (Clock::now() - start < span) {
      if (sent >= kFramesInFlight) sink.arrivals().Await(sent - kFramesInFlight + 1);
      source.SendFrame(session.receiver().uuid());
      ++sent;
    }
    sink.arrivals().Await(sent);
    return Megabits((sent - sent_before) * kFrameBytes) / SecondsSince(start);
  };
  stream_for(scale.warm_up);
  return stream_for(scale.span);
}

}  // namespace

void Streams(const Scale& scale) {
  Samples rates;
  for (int run = 0; run < scale.runs; ++run) rates.push_back(StreamMegabitsPerSecond(scale));
  std::printf("kelvo.stream frame_kib=%zu mbit_per_s=%.0f\n", kFrameBytes >> 10, Median(rates));
}

void LargeCommand(const Scale& scale) {
  const std::string command(scale.large_command_bytes, 'c');
  Samples rates;
  for (int run = 0; run < scale.runs; ++run) {
    Session session(2);
    const auto start = Clock::now();
    session.sender().Send({session.receiver().uuid()}, command);
    session.sender().ended_sends().Await(1);
    rates.push_back(static_cast<double>(command.size()) / 1e6 / SecondsSince(start));
  }
  std::printf("kelvo.large_command mib=%zu mb_per_s=%.0f\n", command.size() >> 20, Median(rates));
}

}  // namespace kelvo::bench
