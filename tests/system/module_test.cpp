#include <atomic>
#include <future>
#include <thread>

#include "kelvo/c_api.h"
#include "kelvo/module.h"
#include "system/recording_module.h"
#include "system/room.h"

namespace kelvo::test {
namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;

struct EventsOfThree {
  ModuleEvents at_master_;
  ModuleEvents at_alice_;
  ModuleEvents at_bob_;
};

class ModuleTest : protected EventsOfThree, public RoomTest {
 protected:
  ModuleTest() {
    alice_.Join(master_);
    bob_.Join(master_);
  }

  RecordingModule& masters_ = RecordingModule::LoadInto(master_, at_master_);
  RecordingModule& alices_ = RecordingModule::LoadInto(alice_, at_alice_);
  RecordingModule& bobs_ = RecordingModule::LoadInto(bob_, at_bob_);
};

TEST_F(ModuleTest, CommandCrossesTheSessionAndCompletesOnceWithItsRealOutcome) {
  const std::string master = master_.id();
  const std::string alice = alice_.id();
  const std::string bob = bob_.id();

  alices_.SendCommand({bob.c_str(), "", "nobody"}, "question");
  EXPECT_EQ(at_master_.commands.Take().value().data, "question");
  EXPECT_EQ(at_bob_.commands.Take().value().from, alice);
  EXPECT_THAT(at_alice_.completions.TakeAll(3),
              UnorderedElementsAre(Report{bob, 0}, Report{master, 0},
                                   Report{"nobody", kErrorTargetOffline}));

  masters_.SendCommand({alice.c_str()}, "answer");
  EXPECT_EQ(at_alice_.commands.Take().value().from, master);
  EXPECT_EQ(at_master_.completions.Take(), (Report{alice, 0}));

  alice_.api().Stop();
  EXPECT_EQ(at_alice_.completions.size(), 0u);
  EXPECT_THAT(at_alice_.closes.TakeAll(), ElementsAre(kErrorStopped));
}

TEST_F(ModuleTest, StreamsCrossTheSessionInEveryDirection) {
  constexpr size_t kFrames = 100;
  const std::string frame(30'000, 'f');
  const std::string bob = bob_.id();

  for (const bool at_once : {false, true}) {
    for (size_t i = 0; i < kFrames; ++i) {
      alices_.SendStream(bob.c_str(), frame, at_once);
      bobs_.SendStream("", frame, at_once);
    }
    for (ModuleEvents* events : {&at_bob_, &at_master_}) {
      const std::vector<Command> frames = events->streams.TakeAll(kFrames);
      EXPECT_EQ(std::ranges::count(frames, frame, &Command::data), kFrames);
    }
  }
  masters_.SendStream(bob.c_str(), "from the master", /*at_once=*/false);
  EXPECT_EQ(at_bob_.streams.Take().value().data, "from the master");
}

// A code that the library leaves to modules, whose completion tells of the first hop.
constexpr int kModulesOwnCode = 1000;

enum class Ending { kStop, kDestroy };

struct ModeEnd {
  bool at_master;
  Ending ending;
  const char* name;
};

constexpr ModeEnd kModeEnds[] = {{true, Ending::kStop, "a master stops"},
                                 {true, Ending::kDestroy, "a master goes"},
                                 {false, Ending::kStop, "a servant stops"},
                                 {false, Ending::kDestroy, "a servant goes"}};

void End(Node& node, Ending ending) {
  if (ending == Ending::kStop) {
    EXPECT_EQ(node.api().Stop(), 0);
  } else {
    node.Destroy();
  }
}

// A master and two servants in session, with a recording module in the master or in alice. The
// module sends to `to`: alice from the master, bob from alice.
class ModuleSession {
 public:
  explicit ModuleSession(bool at_master) : sender(at_master ? static_cast<Node&>(master) : alice) {
    alice.Join(master);
    bob.Join(master);
    module = &RecordingModule::LoadInto(sender, at_sender);
    to = (at_master ? alice : bob).id();
  }

  ModuleEvents at_sender;
  Lan lan;
  MasterNode master{lan.AddHost("10.0.0.1/24")};
  ServantNode alice{lan.AddHost("10.0.0.2/24")};
  ServantNode bob{lan.AddHost("10.0.0.3/24")};
  Node& sender;
  RecordingModule* module = nullptr;
  std::string to;
};

// However a mode ends, its modules hear -48 for each command that still waits for a receiver's
// confirmation or for the first hop's acknowledgement. A receiver that leaves is told apart.
TEST(ModuleModeEndsTest, OpenCommandsEndAsStoppedAndThoseToALeaverAsLeft) {
  for (const auto& [from_master, ending, name] : kModeEnds) {
    SCOPED_TRACE(name);
    ModuleSession session(from_master);
    auto& [at_sender, lan, master, alice, bob, sender, module, to] = session;
    const std::string leaver = bob.id();
    // Neither a command for alice nor an acknowledgement for her gets through any more.
    alice.host().DropIncoming();
    if (from_master) {
      bob.host().DropIncoming();
      module->SendCommand({leaver.c_str()}, "to be confirmed");
      module->SendLibraryCommand(kModulesOwnCode, leaver.c_str(), "to be acknowledged");
      bob.api().ServantClose();
      EXPECT_THAT(at_sender.completions.TakeAll(2),
                  ElementsAre(Report{leaver, kErrorConnectionClosed},
                              Report{leaver, kErrorConnectionClosed}));
    }

    module->SendCommand({to.c_str()}, "to be confirmed");
    module->SendLibraryCommand(kModulesOwnCode, to.c_str(), "to be acknowledged");
    End(sender, ending);
    EXPECT_THAT(at_sender.completions.TakeAll(2),
                ElementsAre(Report{to, kErrorStopped}, Report{to, kErrorStopped}));
  }
}

// A module's thread sends until the ending mode refuses. Each command that was accepted has
// exactly one outcome, and a refused one none: also while a listener or module holds up the
// "callback" thread, so that the end of the mode comes later than the refusals.
TEST(ModuleModeEndsTest, CommandRefusedAsTheModeEndsNeverCompletes) {
  for (const bool held : {true, false}) {
    for (const auto& [at_master, ending, name] : kModeEnds) {
      SCOPED_TRACE(std::string(name) + (held ? ", its \"callback\" thread held up" : ""));
      ModuleSession session(at_master);
      Node& sender = session.sender;
      RecordingModule& module = *session.module;

      std::promise<void> release;
      if (held) {
        Inbox<bool> holding;
        module.RunOnCallbackThread([&holding, released = release.get_future().share()] {
          holding.Push(true);
          released.wait_for(kPatience);
        });
        ASSERT_TRUE(holding.Take());
      }
      std::atomic<size_t> accepted = 0;
      Inbox<int64_t> refusals;
      module.RunOnOwnThread([&] {
        for (const Stopwatch watch; watch.elapsed() < kPatience;) {
          const int64_t result = module.SendCommand({session.to.c_str()}, "late");
          if (result <= 0) return refusals.Push(result);
          ++accepted;
        }
      });
      std::jthread end([&sender, ending] { End(sender, ending); });
      EXPECT_EQ(refusals.Take(), kErrorSendRefused);
      release.set_value();
      end.join();

      // The mode has ended, so every outcome has come.
      EXPECT_EQ(session.at_sender.completions.TakeAll().size(), accepted);
    }
  }
}

class RemoteScreen : public core::AbstractModule, public remotescreen::KelvoRemoteScreenApi {
 public:
  MOCK_METHOD(int, StartCasting, (const char*, void*, int, int, int, int, int, int, int),
              (override));
  MOCK_METHOD(int, StopCasting, (const char*), (override));
  MOCK_METHOD(void, SetCallback, (remotescreen::KelvoRemoteScreenCallback*), (override));
  MOCK_METHOD(int, SetMute, (const char*, bool), (override));
};

TEST(CastingTest, CFunctionsReachTheModuleThatTheFactoryMade) {
  using testing::Return;
  using testing::StrEq;
  auto& factory = core::ModCreationsSingleton::instance().remote_screen;
  factory = []() -> core::AbstractModule* {
    auto* module = new RemoteScreen;
    EXPECT_CALL(*module, SetCallback(testing::NotNull()));
    EXPECT_CALL(*module, StartCasting(StrEq("a"), nullptr, 3, 1, 0, 2, 0, 25, 0))
        .WillOnce(Return(7));
    EXPECT_CALL(*module, StopCasting(StrEq("b"))).WillOnce(Return(8));
    EXPECT_CALL(*module, SetMute(StrEq("c"), true)).WillOnce(Return(9));
    return module;
  };
  core::KelvoApi api;
  EXPECT_EQ(KelvoCoreStartServant(&api), 0);
  factory = nullptr;

  EXPECT_NE(KelvoCoreGetRemoteScreenMod(&api), nullptr);
  EXPECT_EQ(KelvoCoreGetAirplayMod(&api), nullptr);
  EXPECT_EQ(KelvoCoreSimpleStartCasting(&api, "a"), 7);
  EXPECT_EQ(KelvoCoreStopCasting(&api, "b"), 8);
  EXPECT_EQ(KelvoCoreSetMute(&api, "c", true), 9);
}

}  // namespace
}  // namespace kelvo::test
