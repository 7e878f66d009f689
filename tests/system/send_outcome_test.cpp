#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "kelvo/c_api.h"
#include "system/recording_module.h"
#include "system/room.h"

namespace kelvo::test {
namespace {

using core::KelvoApi;
using testing::ElementsAre;
using testing::UnorderedElementsAre;
using testing::UnorderedElementsAreArray;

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

  // Starts the C handle as the master, and joins and silences the servants once it listens.
  [[nodiscard]] bool StartCMaster(KelvoHandle handle) {
    if (teacher_.Run([&] { return KelvoCoreStartMaster(handle); }) != kErrorNone) return false;
    KelvoMasterInfo self;
    const bool listens = WaitUntil([&] {
      handle->GetSelfMasterInfo(self);
      return handle->DecodeMasterAddr(self.addresses.c_str(), nullptr, nullptr, nullptr, 0) > 0;
    });
    if (listens) JoinAndSilence(self.addresses.c_str());
    return listens;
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
  ASSERT_TRUE(StartCMaster(handle));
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

// Short, so that a send that nobody answers ends soon after it.
constexpr uint32_t kShortTimeout = 3;

// A servant that has no master tracks a send to "" under "teacher". A send that goes out on a
// connection made meanwhile is that master's to confirm, and ends under the master's id.
class JoiningSenderTest : public RoomTest {
 protected:
  // Alice has been in the session and left it.
  JoiningSenderTest() {
    alice_.Join(master_);
    EXPECT_EQ(alice_.api().ServantClose(), 0);
    EXPECT_TRUE(alice_.closed.Take());
  }

  int64_t SendToTheTeacher(int64_t sid, const std::string& text) {
    const char* teacher[] = {""};
    return alice_.api().SendCmd(sid, teacher, 1, text.data(), text.size(), kShortTimeout);
  }

  // What Alice hears of `sid` once the master has it, and how the send ends.
  void ExpectConfirmedByTheMaster(int64_t sid, const std::string& text) {
    EXPECT_EQ(master_.commands.Take().value().data, text);
    EXPECT_EQ(alice_.outcomes.Take(), (Outcome{sid, master_.id(), kErrorNone}));
    const auto end = alice_.ends.Take();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->sid, sid);
    EXPECT_THAT(end->receivers, ElementsAre(master_.id()));
    EXPECT_THAT(end->failed, ElementsAre());
  }
};

TEST_F(JoiningSenderTest, SendMadeAsTheServantConnectsEndsConfirmedUnderTheMastersId) {
  ASSERT_EQ(alice_.api().ServantConnect(master_.address().c_str(), ""), 0);
  const int64_t sid = alice_.api().CreateSessionID();
  ASSERT_EQ(SendToTheTeacher(sid, "joining"), sid);
  ASSERT_TRUE(alice_.available.Take());
  ExpectConfirmedByTheMaster(sid, "joining");
  // Past the deadline that the send had, with a second for the check that follows it.
  EXPECT_FALSE(alice_.outcomes.Take(std::chrono::seconds(kShortTimeout + 1)));
}

// The join fails, so the command has no master to go to, and ends as soon as that is known.
TEST_F(JoiningSenderTest, SendMadeWhileAJoinFailsEndsAsHavingNoConnection) {
  constexpr uint32_t kLongTimeout = 60;
  const std::string nobody_listens = "0|0:10.0.0.1:9:0:";
  ASSERT_EQ(alice_.api().ServantConnect(nobody_listens.c_str(), ""), 0);
  const int64_t sid = alice_.api().CreateSessionID();
  const char* teacher[] = {""};
  ASSERT_EQ(alice_.api().SendCmd(sid, teacher, 1, "lost", 4, kLongTimeout), sid);
  EXPECT_EQ(alice_.failed.Take().value().value, kErrorMasterUnreachable);
  EXPECT_EQ(alice_.outcomes.Take(), (Outcome{sid, "teacher", kErrorTargetOffline}));
}

// Repeating a send under the same sid is how a host makes sure of it.
TEST_F(JoiningSenderTest, SendMadeAloneAndRepeatedOnceJoinedEndsConfirmedUnderTheMastersId) {
  const int64_t sid = alice_.api().CreateSessionID();
  ASSERT_EQ(SendToTheTeacher(sid, "alone"), sid);
  EXPECT_EQ(alice_.outcomes.Take(), (Outcome{sid, "teacher", kErrorTargetOffline}));
  ASSERT_TRUE(alice_.ends.Take());

  alice_.Join(master_);
  ASSERT_EQ(SendToTheTeacher(sid, "again"), sid);
  ExpectConfirmedByTheMaster(sid, "again");
}

// The master's host restarts it on the same port, and the servant's auto-connect redials it while
// its host sends. The master takes its time to answer, so that the sends wait for the dial.
TEST(RejoiningSenderTest, SendsMadeWhileRedialingEndConfirmedUnderTheNextMastersId) {
  const std::string one_port = R"({"lan_config": {"teacher_port": 65535}})";
  Lan lan;
  Host& panel = lan.AddHost("10.1.2.3/24");
  MasterNode master(panel, one_port);
  ServantNode servant(lan.AddHost("10.1.2.4/24"));
  servant.api().EnableAutoConnect(kKelvoMasterLan);
  ASSERT_TRUE(servant.available.Take());

  panel.DropIncoming("tcp flags & (syn | ack) == syn");
  master.Restart();
  ASSERT_EQ(servant.closed.Take().value().value, kErrorConnectionClosed);
  ASSERT_TRUE(WaitUntil([&] { return !servant.host().Shell("ss -Htn state syn-sent").empty(); }));
  std::vector<int64_t> sids;
  for (int i = 0; i < 3; ++i) sids.push_back(servant.Send({""}, "redialing", kShortTimeout));
  panel.Heal();
  ASSERT_EQ(servant.available.Take().value().id, master.id());

  std::vector<Outcome> confirmed;
  for (const int64_t sid : sids) confirmed.push_back({sid, master.id(), kErrorNone});
  EXPECT_THAT(servant.outcomes.TakeAll(sids.size()), testing::UnorderedElementsAreArray(confirmed));
  EXPECT_EQ(master.commands.TakeAll(sids.size()).size(), sids.size());
}

// How many of the C handle's destroys have returned, how many callbacks began, and how many ended
// after a destroy had returned.
std::atomic<int> destroys_returned = 0;
std::atomic<int> callbacks_begun = 0;
std::atomic<int> callbacks_after_a_destroy = 0;

// Takes long enough for a destroy that does not wait for it to return meanwhile. A destroy from a
// callback of the handle, which its destroy waits for, returns at once.
void SlowCallback() {
  ++callbacks_begun;
  KelvoCoreDestroyInstance();
  static_cast<void>(WaitUntil([] { return destroys_returned > 0; }, 500ms));
  if (destroys_returned > 0) ++callbacks_after_a_destroy;
}

TEST_F(MasterGoneTest, EachOfTwoDestroysAtOnceReturnsAfterTheLastCallback) {
  destroys_returned = 0;
  callbacks_begun = 0;
  callbacks_after_a_destroy = 0;
  const KelvoHandle handle = KelvoCoreGetInstance();
  KelvoCoreSetMasterCB_OnSendException(
      handle, [](int64_t, const char*, int, const char*) { SlowCallback(); });
  KelvoCoreSetMasterCB_CBOnSendCompleteAll(
      handle, [](int64_t, const char**, uint32_t, const char**, uint32_t) { SlowCallback(); });
  ASSERT_TRUE(StartCMaster(handle));
  const std::string alice = alice_.id();
  ASSERT_GT(KelvoCoreSendCmd(handle, KelvoCoreCreateSessionId(handle), alice.c_str(), "one", 60),
            0);

  std::latch together(2);
  std::vector<std::jthread> destroyers;
  for (int i = 0; i < 2; ++i) {
    destroyers.emplace_back([&] {
      together.arrive_and_wait();
      KelvoCoreDestroyInstance();
      ++destroys_returned;
    });
  }
  destroyers.clear();
  EXPECT_EQ(destroys_returned, 2);
  // The send's exception and its end, both during the destroys.
  EXPECT_GE(callbacks_begun, 2);
  EXPECT_EQ(callbacks_after_a_destroy, 0);
  KelvoCoreSetMasterCB_OnSendException(nullptr, nullptr);
  KelvoCoreSetMasterCB_CBOnSendCompleteAll(nullptr, nullptr);
}

// The master closes its servants one after the other, but none of them leaves it. So a servant's
// command to another one that stays ends as one whose sender lost its connection, whoever of the
// two the master closes first; a receiver that did leave before is told apart.
TEST(MasterGoesTest, ServantsCommandToOneWhoStaysTimesOutAndToOneWhoLeftEndsAsLeft) {
  constexpr uint32_t kTimeoutS = 2;
  enum class Closing { kStop, kDestroy, kNewPort };
  struct Case {
    Closing closing;
    const char* name;
  };
  for (const auto& [closing, name] :
       {Case{Closing::kStop, "the master stops"}, Case{Closing::kDestroy, "the master goes"},
        Case{Closing::kNewPort, "the master changes its port"}}) {
    SCOPED_TRACE(name);
    Lan lan;
    MasterNode master(lan.AddHost("10.0.0.1/24"));
    ServantNode alice(lan.AddHost("10.0.0.2/24"));
    ServantNode bob(lan.AddHost("10.0.0.3/24"));
    ServantNode carol(lan.AddHost("10.0.0.4/24"));
    for (ServantNode* servant : {&alice, &bob, &carol}) servant->Join(master);
    // The master closes its servants in the order of their ids, so the receiver goes first.
    const bool alice_first = alice.id() < bob.id();
    ServantNode& sender = alice_first ? bob : alice;
    ServantNode& stayer = alice_first ? alice : bob;
    const std::string stays = stayer.id();
    const std::string leaves = carol.id();
    stayer.host().DropIncoming();
    carol.host().DropIncoming();
    const int64_t sid = sender.Send({stays, leaves}, "unconfirmed", kTimeoutS);
    carol.api().ServantClose();
    EXPECT_EQ(sender.outcomes.Take(), (Outcome{sid, leaves, kErrorConnectionClosed}));

    if (closing == Closing::kStop) {
      EXPECT_EQ(master.api().Stop(), 0);
    } else if (closing == Closing::kDestroy) {
      master.Destroy();
    } else {
      EXPECT_EQ(master.api().SetLanBroadcastPort(23999), 0);
    }
    EXPECT_EQ(sender.closed.Take().value().value, kErrorConnectionClosed);
    EXPECT_EQ(sender.outcomes.Take(), (Outcome{sid, stays, kErrorTimeout}));
  }
}

// With the library's own ids and a sid of CreateSessionID, to one receiver. Where the largest are
// not carried, refusing costs nothing, and a command well under the limit still shows what the
// refusal left behind.
constexpr size_t kLargestFromMaster = 106'954'612;
constexpr size_t kLargestFromServant = 106'954'617;
// The master's id is five characters longer than a servant's.
constexpr size_t kLargestToTheMaster = 106'954'612;
// A servant's own package lists all its receivers, and "" beside two servants outgrows the copy
// that the master makes for each of them.
constexpr size_t kLargestToTwoServantsAndTheTeacher = 106'954'615;

using CommandSizeTest = RoomTest;

TEST_F(CommandSizeTest, OneTooLargeToCarryIsRefusedAtOnceAndLeavesNothingBehind) {
  ServantNode carol(lan_.AddHost("10.0.0.4/24"));
  alice_.Join(master_);
  bob_.Join(master_);
  carol.Join(master_);
  struct Case {
    Node& sender;
    std::vector<Node*> receivers;
    size_t largest;
    bool through_c;
    // Names the teacher, the master, by "" beside the receivers.
    bool to_the_teacher = false;
  };
  const Case cases[] = {{master_, {&alice_}, kLargestFromMaster, false},
                        {alice_, {&bob_}, kLargestFromServant, true},
                        {alice_, {&master_}, kLargestToTheMaster, true},
                        {alice_, {&bob_, &carol}, kLargestToTwoServantsAndTheTeacher, false, true}};
  for (const Case& test : cases) {
    // Plain names rather than a structured binding, which the lambdas below could not capture.
    Node& sender = test.sender;
    const bool through_c = test.through_c;
    SCOPED_TRACE(testing::Message()
                 << (through_c ? "through C" : "through C++") << " to " << test.largest);
    std::vector<std::string> names;
    std::vector<Node*> at = test.receivers;
    for (const Node* receiver : test.receivers) names.push_back(receiver->id());
    if (test.to_the_teacher) {
      names.emplace_back("");
      at.push_back(&master_);
    }
    // Each receiver's outcome comes under its name, and that of "" under the master's id.
    const auto outcomes = [&](int64_t sid) {
      std::vector<Outcome> all;
      for (const Node* receiver : at) all.push_back({sid, receiver->id(), kErrorNone});
      return all;
    };
    // The refused sends have a short deadline, past which nothing may come of them; the largest
    // command takes more than a second to cross a loaded machine.
    const auto send = [&](int64_t sid, const std::string& text, uint32_t timeout_s = 1) {
      std::vector<const char*> texts;
      for (const std::string& name : names) texts.push_back(name.c_str());
      return through_c ? KelvoCoreSendCmd(&sender.api(), sid, texts[0], text.c_str(), timeout_s)
                       : sender.api().SendCmd(sid, texts.data(), texts.size(), text.data(),
                                              text.size(), timeout_s);
    };
    std::string text(test.largest + 1, 'x');
    const int64_t refused = sender.api().CreateSessionID();
    EXPECT_EQ(send(refused, text), kErrorSendRefused);
    if (kCarryTheLargest) {
      text.pop_back();
      const int64_t sid = sender.api().CreateSessionID();
      ASSERT_EQ(send(sid, text, /*timeout_s=*/60), sid);
      for (Node* receiver : at) EXPECT_TRUE(receiver->commands.Take(60s).value().data == text);
      EXPECT_TRUE(sender.Confirmed(sid, 60s));
      EXPECT_THAT(sender.outcomes.TakeAll(at.size()), UnorderedElementsAreArray(outcomes(sid)));
    }
    text = {};

    // The receiver would drop a sid that it has delivered, and the sender hear of it twice.
    ASSERT_EQ(send(refused, "small"), refused);
    for (Node* receiver : at) EXPECT_TRUE(receiver->commands.Take().value().data == "small");
    EXPECT_TRUE(sender.Confirmed(refused));
    EXPECT_THAT(sender.outcomes.TakeAll(at.size()), UnorderedElementsAreArray(outcomes(refused)));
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
