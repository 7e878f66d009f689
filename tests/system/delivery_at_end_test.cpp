#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "system/recording_module.h"
#include "system/room.h"

namespace kelvo::test {
namespace {

// What the receiver of a flood of commands is, and how its session ends.
enum class Receiver { kMaster, kMasterById, kMasterByUserId, kMastersModule, kServant };
enum class Ending { kStop, kDestroy };

struct Scenario {
  const char* name;
  Receiver receiver;
  Ending ending;
  int trials;
};

// What the trials of a scenario saw, summed up.
struct Tally {
  int trials = 0;
  int confirmed = 0;
  int heard = 0;
  // Commands confirmed to their sender that the receiving host never heard.
  int unheard_but_confirmed = 0;
  int faulty_trials = 0;
};

std::ostream& operator<<(std::ostream& out, const Tally& tally) {
  return out << tally.trials << " trials, " << tally.confirmed << " confirmed, " << tally.heard
             << " heard, " << tally.unheard_but_confirmed << " confirmed but never heard, in "
             << tally.faulty_trials << " trials";
}

constexpr const char* kBoundUserId = "front desk";
constexpr auto kFloodInterval = 500us;
// The receiver's session ends once it has heard this many commands and up to this many more, a
// different number in each trial.
constexpr size_t kFewestHeardBeforeEnd = 5;
constexpr size_t kMomentsOfTheEnd = 20;

// A session that ends while one side floods the other with small commands. Every command that
// its sender sees confirmed must have reached the receiving host.
class DeliveryAtEndTest : public testing::TestWithParam<Scenario> {
 protected:
  void RunTrial(int trial, Tally& tally) {
    const Scenario& scenario = GetParam();
    ModuleEvents at_master;
    ModuleEvents at_servant;
    MasterNode master(teacher_);
    ServantNode servant(student_);
    servant.Join(master);
    RecordingModule& masters = RecordingModule::LoadInto(master, at_master);
    RecordingModule& servants = RecordingModule::LoadInto(servant, at_servant);
    // Only the master itself may give its connection another id. Its bind has no hop to confirm,
    // and goes ahead of the servant's first command, which has to cross the network.
    if (scenario.receiver == Receiver::kMasterByUserId) {
      masters.BindUserId(master.id(), kBoundUserId);
    }

    const bool to_servant = scenario.receiver == Receiver::kServant;
    const bool to_module = scenario.receiver == Receiver::kMastersModule;
    Node& sender = to_servant ? static_cast<Node&>(master) : servant;
    Node& receiver = to_servant ? static_cast<Node&>(servant) : master;
    Inbox<Outcome>& outcomes = to_module ? at_servant.outcomes : sender.outcomes;
    Inbox<Command>& heard = to_module ? at_master.commands : receiver.commands;
    const std::string target = TargetOf(scenario.receiver, master, servant);

    std::jthread flood([&](const std::stop_token& stop) {
      while (!stop.stop_requested()) {
        if (to_module) {
          servants.SendCommand({target.c_str()}, "x");
        } else {
          sender.Send({target}, "x");
        }
        std::this_thread::sleep_for(kFloodInterval);
      }
    });
    const size_t heard_before_end =
        kFewestHeardBeforeEnd + static_cast<size_t>(trial) % kMomentsOfTheEnd;
    ASSERT_TRUE(WaitUntil([&] { return heard.size() >= heard_before_end; }));
    if (scenario.ending == Ending::kDestroy) {
      receiver.Destroy();
    } else {
      receiver.api().Stop();
    }
    flood.request_stop();
    flood.join();

    // Confirmations travel ahead of the news that the receiver has gone; sends that are still open
    // then can only fail.
    ASSERT_TRUE(to_servant ? master.departures.Take() : servant.closed.Take());
    const std::vector<Outcome> ends = outcomes.TakeAll();
    Count(ends, heard.TakeAll(), tally);
  }

  // Adds to `tally` what one trial's sender was told and its receiving host heard.
  static void Count(const std::vector<Outcome>& ends, const std::vector<Command>& heard,
                    Tally& tally) {
    std::set<int64_t> heard_sids;
    for (const Command& command : heard) heard_sids.insert(command.sid);
    ++tally.trials;
    tally.heard += static_cast<int>(heard_sids.size());
    int unheard = 0;
    for (const Outcome& end : ends) {
      if (end.error != kErrorNone) continue;
      ++tally.confirmed;
      if (!heard_sids.contains(end.sid)) ++unheard;
    }
    tally.unheard_but_confirmed += unheard;
    if (unheard > 0) ++tally.faulty_trials;
  }

  static std::string TargetOf(Receiver receiver, const MasterNode& master,
                              const ServantNode& servant) {
    switch (receiver) {
      case Receiver::kMaster:
      case Receiver::kMastersModule:
        return "";
      case Receiver::kMasterById:
        return master.id();
      case Receiver::kMasterByUserId:
        return kBoundUserId;
      case Receiver::kServant:
        return servant.id();
    }
    return "";
  }

  Lan lan_;
  Host& teacher_ = lan_.AddHost("10.0.0.1/24");
  Host& student_ = lan_.AddHost("10.0.0.2/24");
};

TEST_P(DeliveryAtEndTest, NoCommandIsConfirmedThatTheReceivingHostDidNotHear) {
  Tally tally;
  for (int trial = 0; trial < GetParam().trials && !HasFatalFailure(); ++trial) {
    RunTrial(trial, tally);
  }
  RecordProperty("tally", testing::PrintToString(tally));
  EXPECT_EQ(tally.unheard_but_confirmed, 0) << tally;
  EXPECT_GT(tally.confirmed, 0) << tally;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DeliveryAtEndTest,
    testing::Values(
        Scenario{"MasterStops", Receiver::kMaster, Ending::kStop, 30},
        Scenario{"MasterStopsWhileAddressedById", Receiver::kMasterById, Ending::kStop, 30},
        Scenario{"MasterStopsWhileAddressedByUserId", Receiver::kMasterByUserId, Ending::kStop, 30},
        Scenario{"MasterStopsUnderItsModules", Receiver::kMastersModule, Ending::kStop, 20},
        Scenario{"MasterIsDestroyed", Receiver::kMaster, Ending::kDestroy, 20},
        Scenario{"ServantStops", Receiver::kServant, Ending::kStop, 5}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo::test
