// A master and twenty servants talk while their links, their processes and the relay fail.
//
//   KELVO_FAULT_SEED=7 KELVO_FAULT_SECONDS=300 fault_test --gtest_filter='FaultRun*'
//
// The seed fixes the faults and their order. How they fall among the threads' work is up to chance.
// With an odd seed, the servants on the master's LAN move to reliable UDP whenever they can.
#include <gmock/gmock.h>

#include <csignal>
#include <limits>
#include <sstream>

#include "support/process.h"
#include "support/relay/relay_platform.h"
#include "support/resources.h"
#include "system/faults/audit.h"
#include "system/faults/chatter.h"

namespace kelvo::test {
namespace {

constexpr int kServants = 20;
// One servant in so many has no route to the master.
constexpr int kRelayedShare = 4;
constexpr uint32_t kDefaultSeconds = 10;
constexpr int kKilled = 128 + SIGKILL;

// Time goes in steps, each of which brings one fault.
constexpr Duration kStep = 250ms;
// However slow the machine, a run is long enough for every kind of fault.
constexpr int kMinSteps = 24;
// Some outages pass unnoticed, some make the servant redial, and after some it is forgotten.
constexpr int kMaxOutageSteps = 9s / kStep;
// A master asks for a relay at most every 30 s, so more restarts would keep its servants away.
constexpr int kStepsPerRelayRestart = 50s / kStep;
constexpr int kLossPercent = 30;

const std::string kMasterSettings = R"({
  "lan_config": {"heartbeat_interval": 1, "heartbeat_timeout": 2, "inactivity_count": 6},
  "wan_config": {"relay_heartbeat_interval": 1, "relay_heartbeat_timeout": 2,
                 "relay_inactivity_count": 6, "wan_id": "room"}})";

uint32_t Setting(const char* variable, uint32_t otherwise) {
  const char* value = std::getenv(variable);
  return value != nullptr ? std::stoul(value) : otherwise;
}

// A host with the servant that runs on it at present.
struct Seat {
  Host& host;
  std::string address;
  std::string name{};
  std::unique_ptr<Process> servant{};
  std::optional<int> heal_at{};
};

class FaultRun : public testing::Test {
 protected:
  void Start(Seat& seat) {
    seat.name = "servant" + std::to_string(lives_++) + '@' + seat.host.ip();
    const auto visit = seat.host.Enter();
    seat.servant = std::make_unique<Process>(
        std::vector<std::string>{CHATTING_SERVANT, seat.name, std::to_string(random_()),
                                 seat.host.ip(), wan_.platform.Config(), seat.address});
  }

  void Collect(Seat& seat, int expected_status) {
    EXPECT_EQ(seat.servant->Wait(2 * kPatience), expected_status) << seat.name;
    audit_.Add(seat.name, seat.servant->output(), /*survived=*/expected_status != kKilled);
    seat.servant.reset();
  }

  void Strike(Seat& seat, int step) {
    enum Fault { kReset, kResetAll, kDeafen, kMute, kLose, kKill, kFaultCount };
    const auto fault = static_cast<Fault>(step % kFaultCount);
    if (fault == kReset) seat.host.Shell("ss --kill --tcp state established");
    if (fault == kResetAll) wan_.school.Shell("ss --kill --tcp state established dst 10.1.0.0/24");
    if (fault == kDeafen) seat.host.DropIncoming();
    if (fault == kMute) seat.host.DropOutgoing();
    if (fault == kLose) seat.host.LoseIncoming(kLossPercent);
    if (fault == kDeafen || fault == kMute || fault == kLose) {
      seat.heal_at = step + 1 + Draw(kMaxOutageSteps);
    }
    if (fault == kKill) {
      seat.servant->Signal(SIGKILL);
      Collect(seat, kKilled);
      Start(seat);
    }
  }

  void HealUntil(int step) {
    for (Seat& seat : seats_) {
      if (!seat.heal_at || *seat.heal_at > step) continue;
      seat.host.Heal();
      seat.heal_at.reset();
    }
  }

  void WreakHavoc() {
    const int restart_phase = kMinSteps / 2 + Draw(kMinSteps / 2);
    const Stopwatch watch;
    for (int step = 0; step < kMinSteps || watch.elapsed() < duration_; ++step) {
      const auto next = std::chrono::steady_clock::now() + kStep;
      HealUntil(step);
      Strike(seats_[Draw(kServants)], step);
      if (step % kStepsPerRelayRestart == restart_phase) {
        wan_.platform.signal_relay.Restart();
        wan_.platform.stream_relay.Restart();
      }
      std::this_thread::sleep_until(next);
    }
    HealUntil(std::numeric_limits<int>::max());
  }

  // Nobody leaves before all sends have ended, so that none is ended by the leaving.
  void DismissServants() {
    for (Seat& seat : seats_) seat.servant->WriteInput("\n");
    for (Seat& seat : seats_) {
      EXPECT_TRUE(seat.servant->WaitForOutput("quiet\n", 2 * kPatience)) << seat.name;
    }
    for (Seat& seat : seats_) seat.servant->CloseInput();
    for (Seat& seat : seats_) Collect(seat, EXIT_SUCCESS);
  }

  void RunSession() {
    MasterNode master(wan_.school, wan_.platform.Config(), [&](core::KelvoApi& api) {
      api.AddConfig(kMasterSettings.c_str());
      if (seed_ % 2 == 1) api.AddConfig(R"({"remote_config": {"direct_connect": true}})");
    });
    for (int i = 0; i < kServants; ++i) {
      const bool relayed = i % kRelayedShare == 0;
      seats_.push_back({*hosts_[i], relayed ? "TURNID:room" : master.address()});
      Start(seats_.back());
    }
    for (Seat& seat : seats_) {
      ASSERT_TRUE(seat.servant->WaitForOutput("is ", 3 * kPatience)) << seat.servant->output();
    }

    std::ostringstream journal;
    Chatter chatter(master, "master", random_(), journal);
    {
      const std::jthread chatting([&](std::stop_token stop) {
        for (; !stop.stop_requested(); std::this_thread::sleep_for(Chatter::kPace)) {
          chatter.Record();
          chatter.SendBurst();
        }
      });
      WreakHavoc();
    }
    chatter.AwaitEnds();
    DismissServants();
    master.api().Stop();
    chatter.Record();
    audit_.Add("master", journal.str(), /*survived=*/true);
  }

  int Draw(int limit) { return static_cast<int>(random_() % limit); }

  const uint32_t seed_ = Setting("KELVO_FAULT_SEED", std::random_device()());
  const std::chrono::seconds duration_{Setting("KELVO_FAULT_SECONDS", kDefaultSeconds)};
  std::mt19937 random_{seed_};
  Wan wan_;
  std::vector<Host*> hosts_;
  std::vector<Seat> seats_;
  int lives_ = 0;
  Audit audit_;
};

TEST_F(FaultRun, EverySendEndsOnceAndWhatIsConfirmedIsDeliveredOnce) {
  // At once, since a crash or a hang would leave no chance to.
  std::cout << "KELVO_FAULT_SEED=" << seed_ << std::endl;
  for (int i = 0; i < kServants; ++i) {
    hosts_.push_back(i % kRelayedShare == 0 ? &wan_.AddHomeHost() : &wan_.AddSchoolHost());
  }
  const ResourceBaseline baseline;
  ASSERT_NO_FATAL_FAILURE(RunSession());

  for (const std::string& finding : audit_.Findings()) ADD_FAILURE() << finding;
  EXPECT_EQ(baseline.Leftovers(), "");
  const Audit::Totals& totals = audit_.totals();
  EXPECT_GT(totals.confirmations, 0u);
  std::cout << lives_ - kServants << " kills, " << totals.joins << " joins, " << totals.sends
            << " sends, " << totals.deliveries << " deliveries, " << totals.confirmations
            << " confirmations\n";
}

}  // namespace
}  // namespace kelvo::test
