// The names that stand for the teacher and for the master: "", the master's id, and the uuid of the
// master's own connection. What docs/protocol.md says of them, tried with peers written from it
// alone and with a real host.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "support/plain_peer.h"

namespace kelvo::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint16_t kTeacherBind = 2;
// A code that the library leaves to modules.
constexpr uint16_t kModulesOwnCode = 120;
// A sid of the library's form.
constexpr int64_t kFirstSid = int64_t{1'700'000'000} << 32;
// The uuid of the master's own connection, as docs/protocol.md gives it.
constexpr const char* kMastersConnection = "u_kelvomasterconnection";

constexpr const char* kTeacherUuid = "u_pupil_at_the_board";
constexpr const char* kTeachersId = "tutor";
constexpr const char* kSenderUuid = "u_sender";

class TeacherNamesTest : public testing::Test {
 protected:
  void SetUp() override {
    teacher_.Join(master_);
    sender_.Join(master_);
  }

  // A servant takes the teacher's role with an id of its own.
  void MakeThePeerTheTeacher() {
    teacher_.Send(kTeacherBind, "", wire::Field(1, kTeachersId));
    teacher_.Sync();
  }

  // A confirmation of the last sid under `name`, as Outcomes gives it.
  std::string Line(const std::string& name) const {
    return name + ' ' + std::to_string(sid_) + " 0";
  }

  Lan lan_;
  MasterNode master_{lan_.AddHost("10.0.0.1/24")};
  ServantNode servant_{lan_.AddHost("10.0.0.2/24")};
  const Host& peers_ = lan_.AddHost("10.0.0.3/24");
  PlainPeer teacher_{peers_, kTeacherUuid};
  PlainPeer sender_{peers_, kSenderUuid};
  int64_t sid_ = kFirstSid;
};

// What the teacher gets of one code sent to [""].
struct ToTheEmptyName {
  uint16_t cmd;
  uint16_t arrival;
  // Whether it gets it from another participant, and from itself.
  bool from_another;
  bool from_itself;
};

TEST_F(TeacherNamesTest, EmptyNameIsTheTeacherForEveryCodeButAConfirmation) {
  // While the master is the teacher, a confirmation to "" does not reach it either.
  const int64_t sid = master_.Send({kSenderUuid}, "confirmed to nobody", /*timeout_s=*/1);
  sender_.Await(kArrival);
  sender_.Send(kConfirmation,
               Targets({""}) + wire::Field(kSender, kSenderUuid) + wire::Field(kSid, sid));
  EXPECT_EQ(master_.outcomes.Take(), (Outcome{sid, kSenderUuid, kErrorTimeout}));

  MakeThePeerTheTeacher();
  const std::vector<ToTheEmptyName> codes = {
      {kCommand, kArrival, true, true},
      {kModuleCommand, kModuleArrival, true, true},
      {kStreamEx, kStreamExArrival, true, false},
      {kStream, kStreamArrival, true, false},
      {kModulesOwnCode, kModulesOwnCode, true, false},
      {kConfirmation, kConfirmation, false, false},
  };
  for (const ToTheEmptyName& code : codes) {
    for (PlainPeer* from : {&sender_, &teacher_}) {
      const bool itself = from == &teacher_;
      const bool arrives = itself ? code.from_itself : code.from_another;
      SCOPED_TRACE(std::to_string(code.cmd) + " from " + from->uuid());
      std::string fields = Targets({""}) + wire::Field(kSid, ++sid_);
      if (code.cmd == kConfirmation) fields += wire::Field(kSender, from->uuid());
      from->Send(code.cmd, std::move(fields), "for the teacher");
      std::vector<wire::Frame> at_teacher = from->Sync();
      if (!itself) at_teacher.clear();
      if (arrives && CountOf(code.arrival, at_teacher) == 0) {
        at_teacher.push_back(teacher_.Await(code.arrival));
      }
      std::ranges::move(teacher_.Sync(), std::back_inserter(at_teacher));
      std::vector<std::string> expected;
      if (arrives) expected.push_back(Line(itself ? kTeachersId : kSenderUuid));
      EXPECT_EQ(Outcomes(code.arrival, at_teacher), expected);
    }
  }
  EXPECT_EQ(master_.commands.size(), 0u);
}

// Both ids lead to the master's host and to the teacher, and both confirm under the master's id.
TEST_F(TeacherNamesTest, MastersIdAndTheEmptyNameAreConfirmedUnderTheMastersIdTwice) {
  const std::string master = master_.id();
  MakeThePeerTheTeacher();
  sender_.Send(kCommand, Targets({master, ""}) + wire::Field(kSid, ++sid_), "for both");
  teacher_.Confirm(teacher_.Await(kArrival));
  EXPECT_EQ(master_.commands.Take().value().sid, sid_);
  std::vector<wire::Frame> heard = sender_.Sync();
  while (CountOf(kConfirmation, heard) < 5) heard.push_back(sender_.Await(kConfirmation));
  EXPECT_EQ(Tally(Outcomes(kConfirmation, heard)),
            Tally({Line(master), Line(kMastersConnection), Line(kTeacherUuid), Line(kTeachersId),
                   Line(master)}));

  // A host tracks "" under the master's id, so the master's confirmation settles both names,
  // before the teacher has confirmed.
  servant_.Join(master_);
  const int64_t sid = servant_.Send({master, ""}, "for both");
  const wire::Frame arrival = teacher_.Await(kArrival);
  EXPECT_EQ(master_.commands.Take().value().sid, sid);
  EXPECT_EQ(servant_.outcomes.Take(), (Outcome{sid, master, kErrorNone}));
  const std::optional<SendEnd> end = servant_.ends.Take();
  ASSERT_TRUE(end);
  EXPECT_THAT(end->receivers, ElementsAre(master));
  EXPECT_THAT(end->failed, IsEmpty());
  // And the teacher's, which follows, tells the host nothing more.
  teacher_.Confirm(arrival);
  teacher_.Sync();
  const int64_t next = servant_.Send({master}, "after both");
  EXPECT_EQ(master_.commands.Take().value().sid, next);
  EXPECT_EQ(servant_.outcomes.Take(), (Outcome{next, master, kErrorNone}));
}

TEST_F(TeacherNamesTest, MastersConnectionUuidReachesTheMastersHost) {
  const std::string master = master_.id();
  for (const bool servant_teaches : {false, true}) {
    SCOPED_TRACE(servant_teaches ? "a servant is the teacher" : "the master is the teacher");
    if (servant_teaches) MakeThePeerTheTeacher();
    sender_.Send(kCommand, Targets({kMastersConnection}) + wire::Field(kSid, ++sid_), "to it");
    EXPECT_EQ(master_.commands.Take().value().sid, sid_);
    std::vector<wire::Frame> heard = sender_.Sync();
    while (CountOf(kConfirmation, heard) < 2) heard.push_back(sender_.Await(kConfirmation));
    EXPECT_EQ(Tally(Outcomes(kConfirmation, heard)),
              Tally({Line(master), Line(kMastersConnection)}));
    EXPECT_THAT(Outcomes(kArrival, teacher_.Sync()), IsEmpty());
  }
}

}  // namespace
}  // namespace kelvo::test
