#include <algorithm>
#include <string>
#include <vector>

#include "system/recording_module.h"
#include "system/room.h"

namespace kelvo::test {
namespace {

using testing::UnorderedElementsAre;

constexpr const char* kUserId = "bob at the back";

std::vector<std::string> Participants(const Node& node) {
  KelvoConnectionInfo all[8];
  const int count = node.api().GetConnectionInfos(all, 8);
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back(all[i].uuid);
  return ids;
}

struct EventsAtBob {
  ModuleEvents at_bob_;
};

// Alice is there before Bob binds a user id, Carol comes after it.
class ParticipantNamesTest : protected EventsAtBob, public RoomTest {
 protected:
  ParticipantNamesTest() {
    alice_.Join(master_);
    bob_.Join(master_);
    bob_uuid_ = bob_.id();
  }

  void BindBob() {
    bobs_.BindUserId(bob_uuid_, kUserId);
    ASSERT_EQ(at_bob_.completions.Take().value().value, kErrorNone);
  }

  void MakeBobTheTeacher(const std::string& user_id) {
    bobs_.BecomeTeacher(user_id);
    ASSERT_EQ(at_bob_.completions.Take().value().value, kErrorNone);
  }

  // What Alice's host hears of a send of hers to `receiver`, as "receiver error".
  std::string OutcomeOfSendFromAlice(const std::string& receiver) {
    constexpr uint32_t kTimeout = 3;
    const int64_t sid = alice_.Send({receiver}, "text", kTimeout);
    const auto outcome =
        alice_.outcomes.TakeIf([&](const Outcome& heard) { return heard.sid == sid; }, kPatience);
    return outcome ? outcome->receiver + " " + std::to_string(outcome->error) : "nothing";
  }

  // The names under which the master, Alice and Carol have seen Bob arrive.
  void ExpectBobToHaveJoinedAs(const std::string& at_master, const std::string& at_alice,
                               const std::string& at_carol) {
    const auto bob_as = [&](Node& node) {
      return node.arrivals
          .TakeIf(
              [&](const Participant& who) { return who.uuid == bob_uuid_ || who.uuid == kUserId; })
          .value()
          .uuid;
    };
    EXPECT_EQ(bob_as(master_), at_master);
    EXPECT_EQ(bob_as(alice_), at_alice);
    EXPECT_EQ(bob_as(carol_), at_carol);
  }

  RecordingModule& bobs_ = RecordingModule::LoadInto(bob_, at_bob_);
  ServantNode carol_{lan_.AddHost("10.0.0.4/24")};
  std::string bob_uuid_;
};

TEST_F(ParticipantNamesTest, EachHostSeesALeaveUnderTheNameUnderWhichItSawTheJoin) {
  BindBob();
  carol_.Join(master_);
  ExpectBobToHaveJoinedAs(bob_uuid_, bob_uuid_, kUserId);

  ASSERT_EQ(bob_.api().ServantClose(), kErrorNone);
  EXPECT_EQ(master_.departures.Take().value().id, bob_uuid_);
  EXPECT_EQ(alice_.departures.Take().value().id, bob_uuid_);
  EXPECT_EQ(carol_.departures.Take().value().id, kUserId);
  const std::string master = master_.id();
  const std::string alice = alice_.id();
  const std::string carol = carol_.id();
  for (const Node* node : std::initializer_list<const Node*>{&master_, &alice_, &carol_}) {
    EXPECT_THAT(Participants(*node), UnorderedElementsAre(master, alice, carol));
  }
}

TEST_F(ParticipantNamesTest, EachHostHearsOfAMoveUnderTheNameUnderWhichItSawTheJoin) {
  BindBob();
  carol_.Join(master_);
  ExpectBobToHaveJoinedAs(bob_uuid_, bob_uuid_, kUserId);

  bob_.ResetLinks();
  const Report moved{bob_uuid_, kKelvoConnectionDirect};
  EXPECT_EQ(master_.moves.Take(), moved);
  EXPECT_EQ(alice_.moves.Take(), moved);
  EXPECT_EQ(carol_.moves.Take(), (Report{kUserId, kKelvoConnectionDirect}));
}

// Alice names Bob by the user id that he bound and, while he is the teacher, by the empty id, which
// her context tracks under the master's. Once he has bound another user id, nobody answers to the
// teacher's.
TEST_F(ParticipantNamesTest, ASenderHearsOfEachOutcomeUnderTheNameThatItSentTo) {
  BindBob();
  EXPECT_EQ(OutcomeOfSendFromAlice(kUserId), std::string(kUserId) + " 0");

  const std::string master = master_.id();
  MakeBobTheTeacher("tutor");
  EXPECT_EQ(OutcomeOfSendFromAlice(""), master + " 0");
  BindBob();
  EXPECT_EQ(OutcomeOfSendFromAlice(""), master + " " + std::to_string(kErrorTargetOffline));
}

}  // namespace
}  // namespace kelvo::test
