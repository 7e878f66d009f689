#include "kelvo/c_api.h"
#include "system/recording_module.h"
#include "system/room.h"

namespace kelvo::test {
namespace {

using core::KelvoApi;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// A master whose servants hear nothing more, so that its sends wait for them.
class MasterGoneTest : public testing::Test {
 protected:
  // Joins both servants to the master at `address`, then cuts them off.
  void JoinAndSilence(const std::string& address) {
    for (ServantNode* servant : {&alice_, &bob_}) {
      servant->Join(address);
      servant->host().DropIncoming();
    }
  }

  Lan lan_;
  Host& teacher_ = lan_.AddHost("10.0.0.1/24");
  ServantNode alice_{lan_.AddHost("10.0.0.2/24")};
  ServantNode bob_{lan_.AddHost("10.0.0.3/24")};
};

TEST_F(MasterGoneTest, DestroyingTheHandleEndsEachOpenSendAsStopped) {
  MasterNode master(teacher_);
  JoinAndSilence(master.address());
  const std::string alice = alice_.id();
  const std::string bob = bob_.id();
  const int64_t to_both = master.Send({alice, bob}, "one");
  const int64_t to_alice = master.Send({alice}, "two");
  // A receiver that does leave is told apart.
  bob_.api().ServantClose();
  EXPECT_EQ(master.outcomes.Take(), (Outcome{to_both, bob, kErrorConnectionClosed}));

  // The handle has joined its threads by now, so every event has come.
  master.Destroy();
  EXPECT_THAT(master.outcomes.TakeAll(),
              UnorderedElementsAre(Outcome{to_both, alice, kErrorStopped},
                                   Outcome{to_alice, alice, kErrorStopped}));
  const std::vector<SendEnd> ends = master.ends.TakeAll();
  ASSERT_EQ(ends.size(), 2u);
  for (const SendEnd& end : ends) EXPECT_EQ(end.failed, end.receivers);
}

Inbox<Outcome> c_outcomes;

TEST_F(MasterGoneTest, DestroyingTheCHandleEndsEachOpenSendAsStopped) {
  const KelvoHandle handle = KelvoCoreGetInstance();
  KelvoCoreSetMasterCB_OnSendException(handle,
                                       [](int64_t sid, const char* uid, int error, const char*) {
                                         c_outcomes.Push({sid, uid, error});
                                       });
  KelvoCoreSetMasterCB_OnSendComplete(handle, [](int64_t sid, const char* uid) {
    c_outcomes.Push({sid, uid, kErrorNone});
  });
  ASSERT_EQ(teacher_.Run([&] { return KelvoCoreStartMaster(handle); }), 0);
  KelvoMasterInfo self;
  ASSERT_TRUE(WaitUntil([&] {
    handle->GetSelfMasterInfo(self);
    return handle->DecodeMasterAddr(self.addresses.c_str(), nullptr, nullptr, nullptr, 0) > 0;
  }));
  JoinAndSilence(self.addresses.c_str());
  const std::string alice = alice_.id();
  const std::string bob = bob_.id();
  const int64_t to_alice =
      KelvoCoreSendCmd(handle, KelvoCoreCreateSessionId(handle), alice.c_str(), "one", 60);
  const int64_t to_bob =
      KelvoCoreSendCmd(handle, KelvoCoreCreateSessionId(handle), bob.c_str(), "two", 60);
  ASSERT_GT(to_alice, 0);
  ASSERT_GT(to_bob, 0);

  KelvoCoreDestroyInstance();
  EXPECT_THAT(c_outcomes.TakeAll(), UnorderedElementsAre(Outcome{to_alice, alice, kErrorStopped},
                                                         Outcome{to_bob, bob, kErrorStopped}));
  KelvoCoreSetMasterCB_OnSendException(nullptr, nullptr);
  KelvoCoreSetMasterCB_OnSendComplete(nullptr, nullptr);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Under a sanitizer, carrying a hundred MiB takes minutes. Refusing costs nothing, and a command
// well under the limit still shows what the refusal left behind.
constexpr bool kCarryTheLargest = false;
#else
constexpr bool kCarryTheLargest = true;
#endif

// With the library's own ids and a sid of CreateSessionID, to one receiver.
constexpr size_t kLargestFromMaster = 106'954'612;
constexpr size_t kLargestFromServant = 106'954'617;
// The master's id is five characters longer than a servant's.
constexpr size_t kLargestToTheMaster = 106'954'612;

using CommandSizeTest = RoomTest;

TEST_F(CommandSizeTest, OneTooLargeToCarryIsRefusedAtOnceAndLeavesNothingBehind) {
  alice_.Join(master_);
  bob_.Join(master_);
  struct Case {
    Node& sender;
    Node& receiver;
    size_t largest;
    bool through_c;
  };
  const Case cases[] = {{master_, alice_, kLargestFromMaster, false},
                        {alice_, bob_, kLargestFromServant, true},
                        {alice_, master_, kLargestToTheMaster, true}};
  for (const auto& [sender, receiver, largest, through_c] : cases) {
    SCOPED_TRACE(testing::Message()
                 << (through_c ? "through C" : "through C++") << " to " << largest);
    const std::string to = receiver.id();
    const auto send = [&](int64_t sid, const std::string& text) {
      const char* receivers[] = {to.c_str()};
      return through_c ? KelvoCoreSendCmd(&sender.api(), sid, to.c_str(), text.c_str(), 1)
                       : sender.api().SendCmd(sid, receivers, 1, text.data(), text.size(), 1);
    };
    std::string text(largest + 1, 'x');
    const int64_t refused = sender.api().CreateSessionID();
    EXPECT_EQ(send(refused, text), kErrorSendRefused);
    if (kCarryTheLargest) {
      text.pop_back();
      const int64_t sid = sender.api().CreateSessionID();
      ASSERT_EQ(send(sid, text), sid);
      EXPECT_TRUE(receiver.commands.Take(60s).value().data == text);
      EXPECT_TRUE(sender.Confirmed(sid));
      EXPECT_THAT(sender.outcomes.TakeAll(), ElementsAre(Outcome{sid, to, kErrorNone}));
    }
    text = {};

    // The receiver would drop a sid that it has delivered, and the sender hear of it twice.
    ASSERT_EQ(send(refused, "small"), refused);
    EXPECT_TRUE(receiver.commands.Take().value().data == "small");
    EXPECT_TRUE(sender.Confirmed(refused));
    EXPECT_THAT(sender.outcomes.TakeAll(), ElementsAre(Outcome{refused, to, kErrorNone}));
  }
  // Past the refused sends' deadlines, with a second for the check that follows them.
  EXPECT_FALSE(master_.outcomes.Take(2500ms));
  EXPECT_EQ(alice_.outcomes.size(), 0u);
}

struct EventsAtBob {
  ModuleEvents at_bob_;
};

// Bob is the teacher, and known by a user id shorter than a uuid.
class TeacherByUserIdTest : protected EventsAtBob, public RoomTest {
 protected:
  static constexpr const char* kUserId = "bob";

  TeacherByUserIdTest() {
    alice_.Join(master_);
    bob_.Join(master_);
    RecordingModule::LoadInto(bob_, at_bob_).BecomeTeacher(kUserId);
    EXPECT_EQ(at_bob_.completions.Take().value().value, kErrorNone);
  }
};

// The master's copy names its receiver by uuid, longer than the name that the servant gave.
TEST_F(TeacherByUserIdTest, AServantsLargestCommandArrivesAndOneByteMoreIsRefused) {
  for (const std::string to : {kUserId, ""}) {
    SCOPED_TRACE("to \"" + to + "\"");
    const char* receivers[] = {to.c_str()};
    const auto send = [&](int64_t sid, const std::string& text) {
      return alice_.api().SendCmd(sid, receivers, 1, text.data(), text.size(), 60);
    };
    std::string text(kLargestFromServant + 1, 'x');
    EXPECT_EQ(send(alice_.api().CreateSessionID(), text), kErrorSendRefused);

    text.resize(kCarryTheLargest ? kLargestFromServant : 1);
    const int64_t sid = alice_.api().CreateSessionID();
    ASSERT_EQ(send(sid, text), sid);
    EXPECT_TRUE(bob_.commands.Take(60s).value().data == text);
    EXPECT_TRUE(alice_.Confirmed(sid));
    const std::string heard_as = to.empty() ? master_.id() : to;
    EXPECT_THAT(alice_.outcomes.TakeAll(), ElementsAre(Outcome{sid, heard_as, kErrorNone}));
  }
}

}  // namespace
}  // namespace kelvo::test
