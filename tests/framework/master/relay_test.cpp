#include "master_fixture.h"

#include "common/cipher.h"
#include "support/log_file.h"

namespace kelvo::test {
namespace {

using namespace std::string_literals;
using ::testing::AnyOf;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

class MasterRelay : public MasterTest {
 protected:
  void SetUp() override {
    Start();
    a_ = &Join("uuid_a");
    b_ = &Join("uuid_b");
  }

  WirePeer& a() { return *a_; }
  WirePeer& b() { return *b_; }

 private:
  WirePeer* a_ = nullptr;
  WirePeer* b_ = nullptr;
};

TEST_F(MasterRelay, DeliversEachNumberOnceAndInOrder) {
  for (const bool priority : {true, false}) {
    for (const uint32_t number : {1, 2, 2, 4}) {
      CmdData cmd = Command(Cmd::kCmdV1, {"uuid_b"}, number);
      priority ? cmd.body().set_pri_seq(number) : cmd.header().set_seq(number);
      a().SendUnnumbered(cmd);
    }
    std::vector<uint32_t> acknowledged;
    for (const CmdData& ack : Only(Cmd::kMsgAck, a().Sync())) {
      acknowledged.push_back(priority ? ack.body().pri_seq() : ack.header().seq());
    }
    EXPECT_THAT(acknowledged, ElementsAre(1, 2, 2, 2));
    EXPECT_THAT(Outcomes(Cmd::kCmdV1Arrive, b().Sync()), ElementsAre("uuid_a 1 0", "uuid_a 2 0"));
  }
}

TEST_F(MasterRelay, SignsWithTheTrueSenderAndAnswersForTheAbsent) {
  CmdData forged = Command(Cmd::kCmdV1, {"nobody", "uuid_b"}, 7, std::string("a\0b", 3));
  forged.body().set_sender(kMasterId);
  a().Send(forged);

  EXPECT_THAT(Outcomes(Cmd::kCmdConfirm, a().Sync()), ElementsAre("nobody 7 -41"));
  const CmdData arrived = b().Await(Cmd::kCmdV1Arrive);
  EXPECT_EQ(arrived.body().sender(), "uuid_a");
  EXPECT_EQ(arrived.body().msg(), forged.body().msg());
  EXPECT_THAT(arrived.body().targets(), ElementsAre("uuid_b"));

  CmdData confirmation = Command(Cmd::kCmdConfirm, {"uuid_a"}, 7);
  confirmation.body().set_sender("somebody else");
  confirmation.body().set_error_code(kErrorTimeout);
  b().Send(confirmation);
  EXPECT_THAT(Outcomes(Cmd::kCmdConfirm, {a().Await(Cmd::kCmdConfirm)}), ElementsAre("uuid_b 7 0"));
}

// Servants of every version read what the master writes, so a copy must match them to the byte:
// the header, and a body with its fields in the order of their numbers.
TEST_F(MasterRelay, WritesARelayedCommandAndItsConfirmationByteForByte) {
  // Flag, cmd, op 1, seq 0 and the size of the sealed body, all big-endian.
  const auto header = [](Cmd code, const std::string& body) {
    std::string bytes = "\x00\x66\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"s;
    bytes[3] = static_cast<char>(code);
    bytes[12] = static_cast<char>(body.size() + crypto::kSealOverhead);
    return bytes;
  };
  const auto number = [](const CmdData& arrived) {
    EXPECT_LT(arrived.body().pri_seq(), 128u);
    return static_cast<char>(arrived.body().pri_seq());
  };

  CmdData cmd = Command(Cmd::kCmdV1, {"uuid_b"}, 7, "a\0b"s);
  cmd.body().set_first_module_id(3);
  cmd.body().set_second_module_id(300);
  a().Send(cmd);
  const char copy_number = number(b().Await(Cmd::kCmdV1Arrive));
  const std::string copy = "\x0a\x06uuid_a"s +             // sender
                           "\x12\x06uuid_b"s +             // the one target
                           "\x1a\x03"s + "a\0b"s +         // payload
                           "\x20\x07"s +                   // sid
                           "\x38"s + copy_number +         // pri_seq
                           "\x40\x03"s + "\x48\xac\x02"s;  // module ids
  EXPECT_EQ(b().last_plaintext, header(Cmd::kCmdV1Arrive, copy) + copy);

  CmdData confirmation = Command(Cmd::kCmdConfirm, {"uuid_a"}, 7, "ok");
  confirmation.body().set_sender("uuid_b");
  confirmation.body().set_error_code(kErrorTimeout);
  b().Send(confirmation);
  const char confirmation_number = number(a().Await(Cmd::kCmdConfirm));
  const std::string relayed = "\x0a\x06uuid_b"s +  // signed with its own uuid
                              "\x12\x06uuid_a"s + "\x1a\x02ok"s +
                              "\x20\x07"s +  // and never an error code
                              "\x38"s + confirmation_number;
  EXPECT_EQ(a().last_plaintext, header(Cmd::kCmdConfirm, relayed) + relayed);
}

TEST_F(MasterRelay, ConfirmsAVersion2CommandWhenItsHopHasEnded) {
  WirePeer& old = Join("uuid_old", [](ConnectReq& request) { request.set_proto_ver(5); });
  b().acknowledges = false;
  a().Send(Command(Cmd::kCmdV2, {"uuid_old", "uuid_b", "nobody"}, 1));
  const CmdData arrived = b().Await(Cmd::kCmdV2Arrive);
  EXPECT_THAT(Outcomes(Cmd::kCmdV2Confirm, a().Sync()),
              ElementsAre("uuid_old 1 -50", "nobody 1 -41"));
  EXPECT_THAT(Codes(old.Sync()), IsEmpty());

  b().Acknowledge(arrived);
  b().Sync();
  EXPECT_THAT(Outcomes(Cmd::kCmdV2Confirm, a().Sync()), ElementsAre("uuid_b 1 0"));

  a().Send(Command(Cmd::kCmdV2, {"uuid_b"}, 2));
  b().Await(Cmd::kCmdV2Arrive);
  master_.context().KickServant("uuid_b", kErrorStopped);
  EXPECT_THAT(Outcomes(Cmd::kCmdV2Confirm, {a().Await(Cmd::kCmdV2Confirm)}),
              ElementsAre("uuid_b 2 -4"));

  // B is closed and perhaps swept already; either way the send must end.
  a().Send(Command(Cmd::kCmdV2, {"uuid_b"}, 3));
  EXPECT_THAT(Outcomes(Cmd::kCmdV2Confirm, a().Sync()),
              ElementsAre(::testing::AnyOf("uuid_b 3 -4", "uuid_b 3 -41")));
}

// A closed connection stays known until the next sweep, but takes nothing more. Either way the
// master answers for it, as it does in version 2.
TEST_F(MasterRelay, AnswersAVersion1CommandForAReceiverThatHasJustClosed) {
  master_.context().KickServant("uuid_b", kErrorStopped);
  b().AwaitClose();
  a().Send(Command(Cmd::kCmdV1, {"uuid_b"}, 4));
  EXPECT_THAT(Outcomes(Cmd::kCmdConfirm, a().Sync()),
              ElementsAre(::testing::AnyOf("uuid_b 4 -4", "uuid_b 4 -41")));
}

// The master's log tells who got a copy; one that a receiver's queue refused went nowhere.
class LoggedRelay : public MasterRelay {
 protected:
  void SetUp() override {
    master_.set_logger(log_.logger());
    MasterRelay::SetUp();
  }

  // How many lines of the log, which ends here, contain `text`.
  size_t Lines(const std::string& text) {
    if (log_text_.empty()) log_text_ = log_.Read();
    size_t count = 0;
    for (size_t at = log_text_.find(text); at != std::string::npos;
         at = log_text_.find(text, at + 1)) {
      ++count;
    }
    return count;
  }

 private:
  LogFile log_;
  std::string log_text_;
};

TEST_F(LoggedRelay, ACopyThatTheReceiversQueueRefusesIsNeitherSentNorLoggedAsSent) {
  // A's package, which names no sender, fits with a few bytes to spare; the copy for B, which
  // also names A, does not.
  const std::string text(kMaxBodySize - 50, 'x');
  a().Send(Command(Cmd::kCmdV1, {"uuid_b"}, 1, text));
  a().Send(Command(Cmd::kCmdV2, {"uuid_b"}, 2, text));
  b().Send(Command(Cmd::kCmdConfirm, {"uuid_a"}, 3, text));
  a().Send(Command(Cmd::kCmdV2, {"uuid_b"}, 4));
  b().Await(Cmd::kCmdV2Arrive);
  b().Sync();
  const Packages at_a = a().Sync();
  EXPECT_THAT(Outcomes(Cmd::kCmdConfirm, at_a), ElementsAre("uuid_b 1 -2"));
  EXPECT_THAT(Outcomes(Cmd::kCmdV2Confirm, at_a), ElementsAre("uuid_b 2 -2", "uuid_b 4 0"));

  master_.Stop();
  EXPECT_EQ(Lines("Cmd V1 relay failed, sid = 1, err = -2,"), 1u);
  EXPECT_EQ(Lines("Cmd V2 relay failed, sid = 2, err = -2,"), 1u);
  EXPECT_EQ(Lines("CmdConfirm relay failed, err = -2, sid = 3,"), 1u);
  EXPECT_EQ(Lines("relay success, sid = 1,") + Lines("relay success, sid = 2,") +
                Lines("relay success, sid = 3,"),
            0u);
  EXPECT_EQ(Lines("Cmd V2 relay success, sid = 4,"), 1u);
}

TEST_F(MasterRelay, CompletesAVersion2CommandToOneselfAndToTheMaster) {
  for (const std::string target : {"uuid_a", kMasterId, ""}) {
    a().Send(Command(Cmd::kCmdV2, {target}, 9));
    EXPECT_THAT(Outcomes(Cmd::kCmdV2Confirm, {a().Await(Cmd::kCmdV2Confirm)}),
                ElementsAre(target + " 9 0"));
  }
}

TEST_F(MasterRelay, GivesEachTargetItsOwnNumbersAndKey) {
  WirePeer& plain = Peer("uuid_plain");
  plain.request.set_proto_ver(5);
  plain.Dial(panel_.ip(), Addresses()[0].port());
  plain.RequestConnection();
  b().Sync();

  uint32_t seq = 0;
  for (const Cmd code : {Cmd::kStreamEx, Cmd{120}, Cmd::kStream}) {
    CmdData cmd = Command(code, {"uuid_b", "nobody", "uuid_plain", "uuid_b"});
    cmd.header().set_seq(++seq);
    a().SendUnnumbered(cmd);
  }
  a().Sync();

  const auto numbers = [](const Packages& packages) {
    std::vector<std::string> lines;
    for (const CmdData& cmd : packages) {
      lines.push_back(fmt::format("{} seq {} pri {}{}", Codes({cmd})[0], cmd.header().seq(),
                                  cmd.body().pri_seq(), cmd.header().encrypted() ? " keyed" : ""));
    }
    return lines;
  };
  EXPECT_THAT(numbers(plain.Sync()),
              ElementsAre("1/36 seq 3 pri 0", "1/120 seq 4 pri 0", "1/39 seq 0 pri 0"));
  // Listed twice, it gets one copy all the same.
  EXPECT_THAT(numbers(b().Sync()), ElementsAre("1/36 seq 0 pri 4 keyed", "1/120 seq 0 pri 5 keyed",
                                               "1/39 seq 0 pri 0 keyed"));
}

TEST_F(MasterRelay, AcknowledgesButDropsTheMastersOwnCodesFromAServant) {
  size_t sent = 0;
  const auto aim_at_b = [&](OpType op, uint16_t code) {
    CmdData cmd = Command(Cmd{code}, {"uuid_b"});
    cmd.header().set_op(op);
    a().Send(cmd);
    ++sent;
  };
  for (const uint16_t code : {6, 17, 18, 19, 20, 21, 22, 24, 81, 97, 98, 145, 260}) {
    aim_at_b(OpType::kRequest, code);
  }
  for (const uint16_t code : {5, 20, 33}) aim_at_b(OpType::kResponse, code);

  EXPECT_EQ(Only(Cmd::kMsgAck, a().Sync()).size(), sent);
  EXPECT_THAT(Codes(b().Sync()), ElementsAre("2/33"));
}

// However often and under however many names a command lists a receiver, the receiver gets one
// copy, and its sender hears once under each distinct name.
TEST_F(MasterRelay, SendsEachReceiverOneCopyAndAnswersEachNameOnce) {
  b().Send(BindRequest("uuid_b", "pupil"));
  b().Sync();
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.insert(names.end(), {"uuid_b", "nobody", "pupil"});

  struct Case {
    Cmd sent;
    Cmd arrives;
    // What A hears for a command of sid 1, once B has taken it.
    std::vector<std::string> answers;
  };
  const std::vector<Case> cases = {
      {Cmd::kCmdV1, Cmd::kCmdV1Arrive, {"nobody 1 -41", "uuid_b 1 0", "pupil 1 0"}},
      {Cmd::kCmdV2, Cmd::kCmdV2Arrive, {"nobody 1 -41", "uuid_b 1 0", "pupil 1 0"}},
      {Cmd::kStream, Cmd::kStreamArrive, {}},
      {Cmd::kStreamEx, Cmd::kStreamExArrive, {}},
      {Cmd{120}, Cmd{120}, {}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(static_cast<int>(one.sent));
    a().Send(Command(one.sent, names));
    // The master keeps each link's order, not the order between links: once A's heartbeat is
    // answered its command has been handled, which B's heartbeat alone would not show.
    Packages answers = a().Sync();
    const Packages arrived = b().Sync();
    ASSERT_THAT(Codes(arrived), ElementsAre(fmt::format("1/{}", static_cast<int>(one.arrives))));
    // B confirms as a servant does, and the master passes that on under each of B's names.
    if (one.sent == Cmd::kCmdV1) {
      CmdData confirmation = Command(Cmd::kCmdConfirm, {"uuid_a", "uuid_a"});
      confirmation.body().set_sender("uuid_b");
      b().Send(confirmation);
    }
    b().Sync();
    for (CmdData& later : a().Sync()) answers.push_back(std::move(later));
    EXPECT_THAT(Outcomes(one.sent == Cmd::kCmdV2 ? Cmd::kCmdV2Confirm : Cmd::kCmdConfirm, answers),
                ElementsAreArray(one.answers));
  }

  // The master's own send, to both of B's names.
  const int64_t sid = SendFromMaster({"uuid_b", "pupil"}, "from the master");
  EXPECT_THAT(Codes(b().Sync()), ElementsAre("1/34"));
  b().Send(Command(Cmd::kCmdConfirm, {kMasterId}, sid));
  EXPECT_TRUE(application_.Hears(fmt::format("send {} reached uuid_b", sid)));
  EXPECT_TRUE(application_.Hears(fmt::format("send {} reached pupil", sid)));

  // A copy that cannot go is answered once for each name.
  master_.context().KickServant("uuid_b", kErrorStopped);
  b().AwaitClose();
  a().Send(Command(Cmd::kCmdV1, names, 2));
  EXPECT_THAT(Outcomes(Cmd::kCmdConfirm, a().Sync()),
              UnorderedElementsAre(AnyOf("uuid_b 2 -4", "uuid_b 2 -41"), "nobody 2 -41",
                                   AnyOf("pupil 2 -4", "pupil 2 -41")));
}

// A master must not answer, nor even look up, the names of a command without bound. So it ends
// the connection of one that names more than any room holds, and serves everybody else.
TEST_F(MasterRelay, EndsTheConnectionOfACommandThatNamesTooManyReceivers) {
  std::vector<std::string> names;
  for (size_t i = 0; i < kMaxReceivers; ++i) names.push_back(fmt::format("nobody {}", i));
  a().Send(Command(Cmd::kCmdV1, names, 1));
  EXPECT_EQ(Outcomes(Cmd::kCmdConfirm, a().Sync()).size(), kMaxReceivers);

  names.assign(kMaxReceivers + 1, "uuid_b");
  a().Send(Command(Cmd::kCmdV1, names, 2));
  EXPECT_THAT(Outcomes(Cmd::kConnectionClose, a().AwaitClose()), ElementsAre(" 0 -2"));
  EXPECT_EQ(PayloadOf<ConnectionInfo>(b().Await(Cmd::kStudentDisconnected)).status(),
            kErrorSendRefused);
  EXPECT_THAT(Codes(b().Sync()), IsEmpty());

  // Not joined as the others, since A can no longer take part in it.
  WirePeer& newcomer = Peer("uuid_c");
  ASSERT_EQ(Connect(newcomer), kErrorNone);
  newcomer.Send(Command(Cmd::kCmdV1, {"uuid_b"}, 3, "still here"));
  EXPECT_EQ(b().Await(Cmd::kCmdV1Arrive).body().msg(), "still here");
}

TEST_F(MasterRelay, TheMasterReceivesConfirmsAndSendsLikeAnyParticipant) {
  a().Send(Command(Cmd::kCmdV1, {""}, 42, "hello"));
  EXPECT_THAT(Outcomes(Cmd::kCmdConfirm, {a().Await(Cmd::kCmdConfirm)}),
              ElementsAre("u_teacher_of_the_test 42 0"));
  EXPECT_TRUE(application_.Hears("command 42 from uuid_a: hello"));

  const int64_t sid = SendFromMaster({"uuid_b", "nobody"}, "to all");
  EXPECT_EQ(b().Await(Cmd::kCmdV1Arrive).body().sender(), kMasterId);
  b().Send(Command(Cmd::kCmdConfirm, {kMasterId}, sid));
  EXPECT_TRUE(application_.Hears(fmt::format("send {} reached uuid_b", sid)));
  EXPECT_TRUE(application_.Hears(fmt::format("send {} failed for nobody with -41", sid)));
}

TEST_F(MasterRelay, HandlesTheCommandsSentJustBeforeALinkCloses) {
  constexpr int kCount = 50;
  for (int sid = 1; sid <= kCount; ++sid) a().SendUnnumbered(Command(Cmd::kCmdV1, {"uuid_b"}, sid));
  a().SendBytes(std::string(Header::kSize, 'x'));
  for (int sid = 1; sid <= kCount; ++sid) EXPECT_EQ(b().Await(Cmd::kCmdV1Arrive).body().sid(), sid);
}

TEST_F(MasterRelay, ABoundServantAnswersToItsLatestUserId) {
  b().Send(BindRequest("uuid_b", "first"));
  b().Send(BindRequest("uuid_b", "second"));
  b().Send(Command(Cmd::kCmdV1, {"uuid_a"}, 1));
  b().Sync();

  a().Send(Command(Cmd::kCmdV1, {"first", "second", "uuid_b"}, 2));
  const Packages at_a = a().Sync();
  EXPECT_THAT(Outcomes(Cmd::kCmdV1Arrive, at_a), ElementsAre("second 1 0"));
  EXPECT_THAT(Outcomes(Cmd::kCmdConfirm, at_a), ElementsAre("first 2 -41"));
  EXPECT_THAT(Codes(b().Sync()), ElementsAre("1/34"));

  master_.context().SendCmd({.sid = 1,
                             .cmd = Cmd::kSessionNatInfo,
                             .targets = {"second"},
                             .data = "answer",
                             .timeout_s = 5});
  EXPECT_EQ(b().Await(Cmd::kSessionNatInfo).body().msg(), "answer");
  master_.context().KickServant("second", kErrorStopped);
  EXPECT_THAT(Outcomes(Cmd::kConnectionClose, b().AwaitClose()), ElementsAre(" 0 -48"));

  a().Send(BindRequest("uuid_a", "third"));
  a().SendUnnumbered(CmdData(OpType::kRequest, Cmd::kConnectionClose));
  EXPECT_THAT(Outcomes(Cmd::kConnectionClose, a().AwaitClose()), ElementsAre(" 0 -4"));
}

TEST_F(MasterRelay, APunchIsAnsweredWhileTheServantChangesItsUserId) {
  const auto send_nat_text = [&](const std::string& text) {
    RudpNatInfo info;
    info.set_text(text);
    b().Send(Command(Cmd::kSessionNatInfo, {kMasterId}, 1, SerializeMessage(info)));
  };
  b().Send(BindRequest("uuid_b", "first"));
  send_nat_text("startNat");
  // The master keeps its answer until it has heard a second text.
  b().Send(BindRequest("uuid_b", "second"));
  b().Send(Command(Cmd::kCmdV1, {"uuid_a"}, 1));
  send_nat_text("unknown:1\r\n");

  EXPECT_THAT(PayloadOf<RudpNatInfo>(b().Await(Cmd::kSessionNatInfo)).text(),
              testing::HasSubstr(panel_.ip()));
  EXPECT_EQ(a().Await(Cmd::kCmdV1Arrive).body().sender(), "second");
}

TEST_F(MasterRelay, TakingAUserIdEvictsItsHolderAfterAWhile) {
  b().Send(BindRequest("uuid_b", "seat"));
  b().Sync();
  const Stopwatch watch;
  a().Send(BindRequest("uuid_a", "seat"));

  EXPECT_THAT(Codes(b().AwaitClose()), ElementsAre("1/23"));
  EXPECT_GE(watch.elapsed(), 2s);
  EXPECT_EQ(a().Await(Cmd::kStudentDisconnected).body().sender(), "uuid_b");
  SendFromMaster({"seat"}, "for the new holder");
  a().Await(Cmd::kCmdV1Arrive);
}

TEST_F(MasterRelay, AServantThatBindsAsTeacherGetsWhatIsSentToTheEmptyId) {
  TeacherBindRequest request;
  request.set_user_id("tutor");
  b().Send(CmdData(OpType::kRequest, Cmd::kTeacherBind, "", SerializeMessage(request)));
  b().Send(Command(Cmd::kCmdV1, {""}, 1));
  EXPECT_THAT(Outcomes(Cmd::kCmdConfirm, b().Sync()), ElementsAre(" 1 -41"));

  a().Send(Command(Cmd::kCmdV1, {""}, 2));
  a().Sync();
  EXPECT_THAT(Outcomes(Cmd::kCmdV1Arrive, b().Sync()), ElementsAre("uuid_a 2 0"));
}

TEST_F(MasterRelay, AnUnreadableBodyClosesItsSenderWithTheReason) {
  CmdData cmd = Command(Cmd::kCmdV1, {"uuid_b"});
  cmd.set_crypt_peerkey({});
  a().SendBytes(cmd.Serialize());

  EXPECT_THAT(Outcomes(Cmd::kConnectionClose, a().AwaitClose()), ElementsAre(" 0 -75"));
  EXPECT_EQ(PayloadOf<ConnectionInfo>(b().Await(Cmd::kStudentDisconnected)).status(),
            kErrorBadPackage);
}

TEST_F(MasterRelay, TheCloseReasonFollowsAWriteInFlight) {
  a().Send(Command(Cmd::kStream, {"uuid_b"}, 1, std::string(4'000'000, 'x')));
  a().Sync();
  master_.context().KickServant("uuid_b", kErrorStopped);
  EXPECT_THAT(Codes(b().AwaitClose()), ElementsAre("1/39", "1/23"));
}

}  // namespace
}  // namespace kelvo::test
