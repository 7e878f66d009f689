#include <thread>

#include "framework/master/kelvo_master_connection.h"
#include "master_fixture.h"

namespace kelvo::test {
namespace {

// What the master's host is told of its sends, however slow its callbacks and whichever id names a
// receiver. The peers confirm as a servant of the library does.
class SendOutcomes : public MasterTest {
 protected:
  // `on_command` runs within the host's every `OnCmdArrive`.
  void Begin(std::function<void()> on_command = {}) {
    application_.on_command = std::move(on_command);
    Start();
    a_ = &Join("uuid_a");
    b_ = &Join("uuid_b");
  }

  WirePeer& a() { return *a_; }
  WirePeer& b() { return *b_; }

  // Confirms the next command that reaches `peer`: to its sender, and signed with the one target
  // that the peer's copy names. Returns the command's session id.
  static int64_t ConfirmNext(WirePeer& peer) {
    const CmdData arrived = peer.Await(Cmd::kCmdV1Arrive);
    CmdData confirmation =
        Command(Cmd::kCmdConfirm, {arrived.body().sender()}, arrived.body().sid(), "");
    confirmation.body().set_sender(arrived.body().targets(0));
    peer.Send(confirmation);
    return arrived.body().sid();
  }

  // The next `count` confirmations that reach `peer`, as "sender sid error".
  static std::vector<std::string> Confirmations(WirePeer& peer, size_t count) {
    Packages packages;
    while (packages.size() < count) packages.push_back(peer.Await(Cmd::kCmdConfirm));
    return Outcomes(Cmd::kCmdConfirm, packages);
  }

  void ExpectReached(const std::vector<int64_t>& sids, const std::string& receiver) {
    for (const int64_t sid : sids) {
      EXPECT_TRUE(application_.Hears(fmt::format("send {} reached {}", sid, receiver)));
    }
    for (const int64_t sid : sids) {
      EXPECT_FALSE(
          application_.Hears(fmt::format("send {} failed for {} with -11", sid, receiver), 0s));
    }
  }

 private:
  WirePeer* a_ = nullptr;
  WirePeer* b_ = nullptr;
};

TEST_F(SendOutcomes, AnswersThatCameWhileTheHostWasBusyDecideTheirReceivers) {
  Begin([] { std::this_thread::sleep_for(4s); });
  Join("uuid_silent");
  a().Send(Command(Cmd::kCmdV1, {kMasterId}, 1, "slow"));
  ASSERT_TRUE(application_.Hears("command 1 from uuid_a: slow"));

  // Each deadline passes while the host still holds the thread, the last a second before it lets
  // go.
  const int64_t unanswered = SendFromMaster({"uuid_silent"}, "never confirmed", 1);
  std::vector<int64_t> confirmed;
  for (const int timeout_s : {1, 2, 3}) {
    confirmed.push_back(SendFromMaster({"uuid_b"}, "confirmed", timeout_s));
    EXPECT_EQ(ConfirmNext(b()), confirmed.back());
  }
  b().Sync();

  ExpectReached(confirmed, "uuid_b");
  EXPECT_TRUE(
      application_.Hears(fmt::format("send {} failed for uuid_silent with -11", unanswered)));
}

TEST_F(SendOutcomes, ASlowCallbackNowAndThenFailsNoConfirmedSend) {
  Begin([arrivals = 0]() mutable {
    if (++arrivals % 10 == 0) std::this_thread::sleep_for(2s);
  });
  std::vector<int64_t> confirmed;
  for (int sid = 1; sid <= 20; ++sid) {
    confirmed.push_back(SendFromMaster({"uuid_b"}, "confirmed", 2));
    a().Send(Command(Cmd::kCmdV1, {kMasterId}, sid));
    EXPECT_EQ(ConfirmNext(b()), confirmed.back());
  }
  ExpectReached(confirmed, "uuid_b");
}

TEST_F(SendOutcomes, AReceiverConfirmsUnderEachIdThatItIsKnownBy) {
  Begin();
  a().Send(Command(Cmd::kCmdV1, {KelvoMasterConnection::kUuid}, 4));
  EXPECT_THAT(Confirmations(a(), 2),
              ElementsAre(fmt::format("{} 4 0", kMasterId),
                          fmt::format("{} 4 0", KelvoMasterConnection::kUuid)));

  b().Send(BindRequest("uuid_b", "alice"));
  b().Sync();
  const int64_t to_user = SendFromMaster({"alice"}, "by its user id");
  ConfirmNext(b());
  ExpectReached({to_user}, "alice");
  a().Send(Command(Cmd::kCmdV1, {"alice"}, 5));
  ConfirmNext(b());
  EXPECT_THAT(Confirmations(a(), 2), ElementsAre("uuid_b 5 0", "alice 5 0"));

  TeacherBindRequest request;
  request.set_user_id("tutor");
  b().Send(CmdData(OpType::kRequest, Cmd::kTeacherBind, "", SerializeMessage(request)));
  b().Sync();
  // Senders track the empty id under the master's.
  const int64_t to_teacher = SendFromMaster({""}, "to the teacher");
  ConfirmNext(b());
  ExpectReached({to_teacher}, kMasterId);
  a().Send(Command(Cmd::kCmdV1, {""}, 6));
  ConfirmNext(b());
  EXPECT_THAT(Confirmations(a(), 3),
              ElementsAre("uuid_b 6 0", "tutor 6 0", fmt::format("{} 6 0", kMasterId)));
}

// The teacher keeps its role when it binds another user id, and then nobody answers to the
// teacher's id. A send to the empty id fails for want of a receiver, and its senders, which track
// it under the master's id, must hear so rather than wait for the deadline.
TEST_F(SendOutcomes, ASendToAnAbsentTeacherFailsUnderTheIdThatItWasSentTo) {
  Begin();
  TeacherBindRequest request;
  request.set_user_id("tutor");
  b().Send(CmdData(OpType::kRequest, Cmd::kTeacherBind, "", SerializeMessage(request)));
  b().Send(BindRequest("uuid_b", "bob"));
  b().Sync();

  const int64_t from_master = SendFromMaster({""}, "to the teacher", 2);
  EXPECT_TRUE(
      application_.Hears(fmt::format("send {} failed for {} with -41", from_master, kMasterId)));
  for (const auto& [send, confirmation] :
       {std::pair{Cmd::kCmdV1, Cmd::kCmdConfirm}, std::pair{Cmd::kCmdV2, Cmd::kCmdV2Confirm}}) {
    a().Send(Command(send, {""}, 7));
    EXPECT_THAT(Outcomes(confirmation, {a().Await(confirmation)}), ElementsAre(" 7 -41"));
  }
}

}  // namespace
}  // namespace kelvo::test
