// Small confirmed commands.
#include <unistd.h>

#include <cstdio>

#include "bench/benchmarks.h"
#include "bench/session.h"
#include "support/resources.h"

namespace kelvo::bench {
namespace {

constexpr size_t kCommandBytes = 256;
constexpr size_t kFewInFlight = 10;
constexpr size_t kManyInFlight = 1000;

// All the commands that one member sends, with a fixed number of them under way.
class Flow {
 public:
  Flow(Member& sender, std::vector<const char*> receivers, size_t in_flight)
      : sender_(sender), receivers_(std::move(receivers)), in_flight_(in_flight) {}
  // From one servant of the session to the other.
  Flow(Session& session, size_t in_flight)
      : Flow(session.sender(), {session.receiver().uuid()}, in_flight) {}

  // Sends as many as may be under way, and waits for the oldest to be confirmed.
  void Step() {
    for (; sent_ - confirmed_ < in_flight_; ++sent_) sender_.Send(receivers_, command_);
    sender_.ended_sends().Await(++confirmed_);
  }

  // These return the confirmations a second.
  double RunFor(Clock::duration span) {
    const auto start = Clock::now();
    size_t steps = 0;
    for (; Clock::now() - start < span; ++steps) Step();
    return static_cast<double>(steps) / SecondsSince(start);
  }
  double RunSteps(size_t steps) {
    const auto start = Clock::now();
    for (size_t i = 0; i < steps; ++i) Step();
    return static_cast<double>(steps) / SecondsSince(start);
  }
  size_t confirmed() const { return confirmed_; }

 private:
  Member& sender_;
  const std::vector<const char*> receivers_;
  const size_t in_flight_;
  const std::string command_ = std::string(kCommandBytes, 'c');
  size_t sent_ = 0;
  size_t confirmed_ = 0;
};

Samples MicrosecondsOfEachStep(Flow flow, const Scale& scale) {
  flow.RunFor(scale.warm_up);
  Samples steps;
  for (const auto end = Clock::now() + scale.span; Clock::now() < end;) {
    const auto start = Clock::now();
    flow.Step();
    steps.push_back(SecondsSince(start) * 1e6);
  }
  return steps;
}

}  // namespace

void RoundTrip(const Scale& scale) {
  Samples p50, p99;
  for (int run = 0; run < scale.runs; ++run) {
    Session session(2);
    const Samples round_trips = MicrosecondsOfEachStep(Flow(session, 1), scale);
    p50.push_back(Median(round_trips));
    p99.push_back(Percentile(round_trips, 99));
  }
  std::printf("kelvo.round_trip p50_us=%.1f p99_us=%.1f\n", Median(p50), Median(p99));
}

void Throughput(const Scale& scale) {
  for (const size_t in_flight : {kFewInFlight, kManyInFlight}) {
    Samples rates;
    for (int run = 0; run < scale.runs; ++run) {
      Session session(2);
      Flow flow(session, in_flight);
      flow.RunFor(scale.warm_up);
      rates.push_back(flow.RunFor(scale.span));
    }
    std::printf("kelvo.throughput in_flight=%zu per_s=%.0f\n", in_flight, Median(rates));
  }
}

void FanOut(const Scale& scale) {
  Samples p50;
  for (int run = 0; run < scale.runs; ++run) {
    Session session(scale.fan_out_receivers);
    std::vector<const char*> receivers;
    for (Servant& servant : session.servants()) receivers.push_back(servant.uuid());
    p50.push_back(Median(MicrosecondsOfEachStep(Flow(session.master(), receivers, 1), scale)));
  }
  std::printf("kelvo.fan_out receivers=%d p50_us=%.1f\n", scale.fan_out_receivers, Median(p50));
}

// A small master spends most of its CPU time on relaying, so its cost for each command tells how
// many it can carry. The busiest thread's cost bounds the rate; so does that of the servants'
// busiest, which tells whether the master is what holds the rate back.
void RelayCost(const Scale& scale) {
  Samples master_us, busiest_us, servant_busiest_us, rates;
  for (int run = 0; run < scale.runs; ++run) {
    test::Lan lan;
    const test::Host& host = lan.AddHost("10.0.0.1/24");
    const MasterProcess master(host);
    const auto visit = host.Enter();
    Servants servants;
    servants.resize(2);
    servants.Join(master.address());
    Flow flow(servants.front(), {servants.back().uuid()}, kManyInFlight);
    flow.RunFor(scale.warm_up);

    const size_t confirmed_before = flow.confirmed();
    const CpuMeter cpu(master.pid());
    const CpuMeter servants_cpu(getpid());
    rates.push_back(flow.RunFor(scale.span));
    const auto commands = static_cast<double>(flow.confirmed() - confirmed_before);
    master_us.push_back(cpu.seconds() / commands * 1e6);
    busiest_us.push_back(cpu.busiest_thread_seconds() / commands * 1e6);
    servant_busiest_us.push_back(servants_cpu.busiest_thread_seconds() / commands * 1e6);
  }
  std::printf(
      "kelvo.relay_cost in_flight=%zu master_us=%.2f busiest_thread_us=%.2f "
      "servants_busiest_thread_us=%.2f per_s=%.0f\n",
      kManyInFlight, Median(master_us), Median(busiest_us), Median(servant_busiest_us),
      Median(rates));
}

// The run is over long before the first send is forgotten, so all of them count as retained. The
// memory is that of the sender, the master and the receiver together.
void Endurance(const Scale& scale) {
  Session session(2);
  Flow flow(session, kManyInFlight);
  flow.RunFor(scale.warm_up);

  const size_t quarter = scale.endurance_sends / 4;
  const auto before = static_cast<double>(test::ResidentBytes());
  const double first_rate = flow.RunSteps(quarter);
  flow.RunSteps(2 * quarter);
  const double last_rate = flow.RunSteps(quarter);
  const double growth = static_cast<double>(test::ResidentBytes()) - before;
  std::printf(
      "kelvo.endurance sends=%zu first_quarter_per_s=%.0f last_quarter_per_s=%.0f "
      "bytes_per_send=%.0f\n",
      scale.endurance_sends, first_rate, last_rate,
      growth / static_cast<double>(scale.endurance_sends));
}

}  // namespace kelvo::bench
