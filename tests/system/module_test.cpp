#include "kelvo/module.h"
#include "kelvo/c_api.h"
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

// However a mode ends, its modules hear -48 for each command that still waits for a receiver's
// confirmation or for the first hop's acknowledgement. A receiver that leaves is told apart.
TEST(ModuleModeEndsTest, OpenCommandsEndAsStoppedAndThoseToALeaverAsLeft) {
  enum class Ending { kStop, kDestroy };
  struct Case {
    bool from_master;
    Ending ending;
    const char* name;
  };
  for (const auto& [from_master, ending, name] :
       {Case{true, Ending::kStop, "a master stops"}, Case{true, Ending::kDestroy, "a master goes"},
        Case{false, Ending::kStop, "a servant stops"},
        Case{false, Ending::kDestroy, "a servant goes"}}) {
    SCOPED_TRACE(name);
    ModuleEvents at_sender;
    Lan lan;
    MasterNode master(lan.AddHost("10.0.0.1/24"));
    ServantNode alice(lan.AddHost("10.0.0.2/24"));
    ServantNode bob(lan.AddHost("10.0.0.3/24"));
    alice.Join(master);
    bob.Join(master);
    Node& sender = from_master ? static_cast<Node&>(master) : alice;
    RecordingModule& module = RecordingModule::LoadInto(sender, at_sender);
    const std::string to = (from_master ? alice : bob).id();
    const std::string leaver = bob.id();
    // Neither a command for alice nor an acknowledgement for her gets through any more.
    alice.host().DropIncoming();
    if (from_master) {
      bob.host().DropIncoming();
      module.SendCommand({leaver.c_str()}, "to be confirmed");
      module.SendLibraryCommand(kModulesOwnCode, leaver.c_str(), "to be acknowledged");
      bob.api().ServantClose();
      EXPECT_THAT(at_sender.completions.TakeAll(2),
                  ElementsAre(Report{leaver, kErrorConnectionClosed},
                              Report{leaver, kErrorConnectionClosed}));
    }

    module.SendCommand({to.c_str()}, "to be confirmed");
    module.SendLibraryCommand(kModulesOwnCode, to.c_str(), "to be acknowledged");
    if (ending == Ending::kStop) {
      EXPECT_EQ(sender.api().Stop(), 0);
    } else {
      sender.Destroy();
    }
    EXPECT_THAT(at_sender.completions.TakeAll(2),
                ElementsAre(Report{to, kErrorStopped}, Report{to, kErrorStopped}));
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
