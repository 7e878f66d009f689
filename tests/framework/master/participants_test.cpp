#include <fmt/format.h>

#include "framework/master/kelvo_master_connection.h"
#include "master_fixture.h"
#include "support/resources.h"

namespace kelvo::test {
namespace {

class Participants : public MasterTest {
 protected:
  // What a newcomer learns of the others as it joins: who signed its cmd 22, whom the response and
  // the cmd 24 name as the master, then one line for each entry of the cmd 22.
  std::vector<std::string> WhatANewcomerSees(const std::string& uuid) {
    WirePeer& newcomer = Peer(uuid);
    OpenLink(newcomer);
    const Packages greeting = newcomer.RequestConnection();
    const CmdData list = Only(Cmd::kBatchConnectionInfo, greeting).at(0);
    std::vector<std::string> seen = {fmt::format(
        "signed {}, master {} {}", list.body().sender(),
        PayloadOf<ConnectResp>(greeting.back()).teacher_id(),
        PayloadOf<MasterInfoNotify>(Only(Cmd::kMasterInfoNotify, greeting).at(0)).uuid())};
    for (const auto entries = PayloadOf<BatchConnectionInfoNotify>(list);
         const ConnectionInfo& entry : entries.infos()) {
      seen.push_back(fmt::format("{} at {}: {}{}{}", entry.uuid(), entry.ip(), entry.info(),
                                 entry.maser() ? ", maser" : "", entry.self() ? ", self" : ""));
    }
    newcomer.Sync();
    return seen;
  }

  static void BindAsTeacher(WirePeer& peer, const std::string& user_id) {
    TeacherBindRequest request;
    request.set_user_id(user_id);
    peer.Send(CmdData(OpType::kRequest, Cmd::kTeacherBind, "", SerializeMessage(request)));
    peer.Sync();
  }
};

// `maser` marks the teacher, whoever that is. The master's own entry is the one under its id.
TEST_F(Participants, ANewcomerFindsTheTeacherByMaserAndTheMasterByItsId) {
  master_.SetMasterInfo("room 7", "panel");
  Start();
  // The response and the cmd 24 name the master alike, whoever is the teacher.
  const auto signed_by = [](const std::string& teacher) {
    return fmt::format("signed {}, master {} {}", teacher, kMasterId, kMasterId);
  };

  EXPECT_THAT(WhatANewcomerSees("uuid_1"),
              ElementsAre(signed_by(kMasterId), "u_teacher_of_the_test at 10.7.0.1: panel, maser",
                          "uuid_1 at 10.7.0.2: info of uuid_1, self"));

  // The teacher's entry carries the master's info, and the master's own entry none.
  WirePeer& tutor = Join("uuid_t");
  BindAsTeacher(tutor, "tutor");
  EXPECT_THAT(
      WhatANewcomerSees("uuid_2"),
      ElementsAre(signed_by("tutor"),
                  "u_teacher_of_the_test at 10.7.0.1: ", "uuid_1 at 10.7.0.2: info of uuid_1",
                  "uuid_2 at 10.7.0.2: info of uuid_2, self", "tutor at 10.7.0.2: panel, maser"));

  // Once the teacher has left, nobody is: the master does not take the role back.
  tutor.SendUnnumbered(CmdData(OpType::kRequest, Cmd::kConnectionClose));
  tutor.AwaitClose();
  // A departed teacher's connection is let go at the next round of the master's supervision.
  WirePeer& observer = Peer("uuid_3");
  ASSERT_EQ(Connect(observer), 0);
  int64_t sid = 0;
  ASSERT_TRUE(WaitUntil([&] {
    observer.Send(Command(Cmd::kCmdV1, {""}, ++sid));
    return Outcomes(Cmd::kCmdConfirm, observer.Sync()) ==
           std::vector<std::string>{fmt::format(" {} -41", sid)};
  }));
  EXPECT_THAT(
      WhatANewcomerSees("uuid_4"),
      ElementsAre(signed_by(""),
                  "u_teacher_of_the_test at 10.7.0.1: ", "uuid_1 at 10.7.0.2: info of uuid_1",
                  "uuid_2 at 10.7.0.2: info of uuid_2", "uuid_3 at 10.7.0.2: info of uuid_3",
                  "uuid_4 at 10.7.0.2: info of uuid_4, self"));
}

// The master's host confirms under the master's id, and the relay adds the uuid of the connection
// that stands for the master, which no participant list shows.
TEST_F(Participants, TheMasterIsConfirmedUnderItsIdAndUnderItsConnectionsUuid) {
  Start();
  WirePeer& a = Join("uuid_a");
  WirePeer& tutor = Join("uuid_t");
  int64_t sid = 0;
  const auto confirmations_of = [&](const std::string& target) {
    a.Send(Command(Cmd::kCmdV1, {target}, sid, "hello"));
    Packages confirmations;
    for (int i = 0; i < 2; ++i) confirmations.push_back(a.Await(Cmd::kCmdConfirm));
    for (const CmdData& more : Only(Cmd::kCmdConfirm, a.Sync())) confirmations.push_back(more);
    EXPECT_TRUE(application_.Hears(fmt::format("command {} from uuid_a: hello", sid)));
    return Outcomes(Cmd::kCmdConfirm, confirmations);
  };

  const auto expect_both = [&](const std::string& target) {
    SCOPED_TRACE(target);
    ++sid;
    EXPECT_THAT(confirmations_of(target),
                ElementsAre(fmt::format("{} {} 0", kMasterId, sid),
                            fmt::format("{} {} 0", KelvoMasterConnection::kUuid, sid)));
  };

  expect_both(kMasterId);
  expect_both("");
  // The empty id is now the tutor's, and the master is confirmed as before.
  BindAsTeacher(tutor, "tutor");
  expect_both(kMasterId);
}

class MasterBacklog : public MasterTest {};

// A receiver costs the master every copy that it has not acknowledged, however long that takes,
// within the bounds of the backlog, which these copies do not reach. A new link keeps them all; an
// acknowledgement, or the end of the connection, lets them go.
TEST_F(MasterBacklog, HoldsEveryCopyThatItsReceiverHasNotAcknowledgedUntilItsConnectionEnds) {
  constexpr int kCopies = 48;
  constexpr size_t kSize = size_t{1} << 20;
  constexpr size_t kCopiesBytes = kCopies * kSize;
  Start();
  WirePeer& sender = Join("uuid_a");
  WirePeer& unread = Join("uuid_b");
  WirePeer& unacknowledged = Join("uuid_c");
  unacknowledged.acknowledges = false;
  const size_t before = AllocatedBytes();
  const auto held = [&] { return std::max(AllocatedBytes(), before) - before; };

  for (int sid = 1; sid <= kCopies; ++sid) {
    sender.Send(Command(Cmd::kCmdV1, {"uuid_b", "uuid_c"}, sid, std::string(kSize, 'x')));
  }
  sender.Sync();
  EXPECT_EQ(Only(Cmd::kCmdV1Arrive, unacknowledged.Sync()).size(), kCopies);
  // A copy for each receiver, and little more.
  EXPECT_GT(held(), 2 * kCopiesBytes);
  EXPECT_LT(held(), 2 * kCopiesBytes + kCopiesBytes / 4);

  unread.SendUnnumbered(CmdData(OpType::kRequest, Cmd::kConnectionClose));
  EXPECT_TRUE(WaitUntil([&] { return held() < kCopiesBytes + kCopiesBytes / 4; })) << held();

  unacknowledged.Reset();
  unacknowledged.request.set_reconnect(true);
  OpenLink(unacknowledged);
  std::optional<CmdData> last;
  {
    const Packages again = Only(Cmd::kCmdV1Arrive, unacknowledged.RequestConnection());
    ASSERT_EQ(again.size(), kCopies);
    last = again.back();
  }
  EXPECT_GT(held(), kCopiesBytes);

  unacknowledged.Acknowledge(*last);
  EXPECT_TRUE(WaitUntil([&] { return held() < kCopiesBytes / 4; })) << held();
}

}  // namespace
}  // namespace kelvo::test
