// Whether the master's copy of a relayed command fits in one package depends on its receiver, whose
// uuid and key the copy carries. A command whose copy does not fit must end for its sender all the
// same. The sender here is a peer written from docs/protocol.md alone, so that it can write what
// the library's own SendCmd would refuse; the receiver is a real servant.
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/plain_peer.h"

namespace kelvo::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// What a Kelvo servant's uuid looks like: "uuid_" and 36 characters.
constexpr size_t kUuidLength = 41;
// A sid of the library's form, a seed of the wall clock's seconds above a counter: 9 bytes.
constexpr int64_t kFirstSid = int64_t{1'700'000'000} << 32;
// From a sender to a servant, both with ids of kUuidLength, a sid of 9 bytes and a priority
// number below 128: 106,954,752 less 28 for the cipher, 43 for each id, 5 for the tag and length
// of msg, 10 for the sid and 2 for the number.
constexpr size_t kLargestToAServant = 106'954'621;
// A large package may take a while under a sanitizer.
constexpr Duration kLargePatience = 90s;
// Where the largest are not carried, a copy well under the limit still shows that those that fit
// arrive whole, and those that do not fit are refused all the same.
constexpr size_t kFits = kCarryTheLargest ? kLargestToAServant : 1'000;

// A text of `size` bytes, at least one: 'x's, and a 'y' that shows where it ends. No copy of one
// that large need be held.
bool IsFilled(std::string_view text, size_t size) {
  return text.size() == size && text.back() == 'y' && text.find_first_not_of('x') == size - 1;
}

class CopySizeTest : public testing::Test {
 protected:
  void SetUp() override {
    servant_.Join(master_);
    peer_.Join(master_);
    ASSERT_EQ(servant_.id().size(), kUuidLength);
    // A StudentBindRequest: any connection may bind a user id to another. The copy names its
    // receiver by uuid all the same, so a shorter name makes it no smaller.
    peer_.Send(kStudentBind, "", wire::Field(1, servant_.id()) + wire::Field(2, kShortName));
    peer_.Sync();
  }

  static constexpr const char* kShortName = "pupil";

  Lan lan_;
  MasterNode master_{lan_.AddHost("10.0.0.1/24")};
  ServantNode servant_{lan_.AddHost("10.0.0.2/24")};
  PlainPeer peer_{lan_.AddHost("10.0.0.3/24"), "uuid_5e1f0c2a-7d3b-4c8e-9a61-0b2d4f6e8a1c"};
};

// Whose host gets a case's command whole.
enum class Host { kNobody, kServant, kMaster };

// In the targets and the confirmations, "servant" and "self" stand for the servant's uuid and the
// peer's, and "master" for the master's id; "" names the teacher, here the master.
struct Case {
  const char* what;
  uint16_t cmd;
  std::vector<std::string> targets;
  size_t size;
  // What the peer hears for each receiver, as "listed error": from the master for one that the
  // copy cannot reach, from the receiver's host when it has taken the copy.
  std::vector<std::string> confirmations;
  Host delivered = Host::kNobody;
};

TEST_F(CopySizeTest, CommandWhoseCopyOutgrowsAPackageIsRefusedToItsSenderForThatReceiver) {
  std::vector<Case> cases = {
      // The servant's confirmation comes under each of its names.
      {"a command whose copy just fits",
       kCommand,
       {"servant"},
       kFits,
       {"servant 0", "pupil 0"},
       Host::kServant},
      {"one byte more, to the servant by either name, and to nobody",
       kCommand,
       {"servant", kShortName, "nobody"},
       kLargestToAServant + 1,
       {"servant -2", "pupil -2", "nobody -41"}},
      {"a module's command", kModuleCommand, {"servant"}, kLargestToAServant + 1, {"servant -2"}},
      // Dropped for that receiver, and its sender is not told; the link stays sound.
      {"a stream packet", kStream, {"servant"}, kLargestToAServant + 1, {}},
  };
  // The peer's own copy is plain, and so the smaller.
  if (kCarryTheLargest) {
    cases.push_back({"one byte more, beside a receiver whose copy fits",
                     kCommand,
                     {"servant", "self"},
                     kLargestToAServant + 1,
                     {"servant -2"}});
    // The master's own copy is no package. Its host confirms under the master's id, and under the
    // uuid of the connection that stands for it.
    cases.push_back({"one byte more, to the teacher",
                     kCommand,
                     {""},
                     kLargestToAServant + 1,
                     {"master 0", "u_kelvomasterconnection 0"},
                     Host::kMaster});
  }
  const std::string servant = servant_.id();
  const std::string master = master_.id();
  const auto id = [&](const std::string& name) {
    return name == "servant"  ? servant
           : name == "self"   ? peer_.uuid()
           : name == "master" ? master
                              : name;
  };

  int64_t sid = kFirstSid;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    ++sid;
    std::vector<std::string> targets;
    for (const std::string& target : test.targets) targets.push_back(id(target));
    peer_.SendFilled(test.cmd, Targets(targets) + wire::Field(kSid, sid), test.size);

    const uint16_t confirmation = test.cmd == kCommand ? kConfirmation : kModuleConfirmation;
    std::vector<wire::Frame> arrived = peer_.Sync(kLargePatience);
    std::vector<std::string> expected;
    for (const std::string& line : test.confirmations) {
      const size_t space = line.find(' ');
      expected.push_back(id(line.substr(0, space)) + ' ' + std::to_string(sid) +
                         line.substr(space));
    }
    // A host confirms once it has the whole copy, which may come after the heartbeat.
    Node* const host = test.delivered == Host::kServant  ? static_cast<Node*>(&servant_)
                       : test.delivered == Host::kMaster ? &master_
                                                         : nullptr;
    while (host != nullptr && Outcomes(confirmation, arrived).size() < expected.size()) {
      arrived.push_back(peer_.Await(confirmation, wire::kRequest, kLargePatience));
    }
    EXPECT_THAT(Outcomes(confirmation, arrived), ElementsAreArray(expected));

    size_t to_self = 0;
    for (const wire::Frame& frame : arrived) {
      if (frame.cmd != kArrival) continue;
      ++to_self;
      EXPECT_EQ(wire::TextIn(frame.body, kSender), peer_.uuid());
      EXPECT_TRUE(IsFilled(wire::TextIn(frame.body, kMsg), test.size)) << frame.body.size();
    }
    EXPECT_EQ(to_self, std::ranges::count(test.targets, "self"));
    if (host != nullptr) {
      const std::optional<Command> command = host->commands.Take(kLargePatience);
      ASSERT_TRUE(command);
      EXPECT_EQ(command->sid, sid);
      EXPECT_TRUE(IsFilled(command->data, test.size)) << command->data.size();
    }
  }

  // Nothing that was refused arrives later, and the servant's link has stayed sound.
  peer_.Send(kCommand, Targets({servant}) + wire::Field(kSid, ++sid), "small");
  EXPECT_THAT(Outcomes(kConfirmation, {peer_.Await(kConfirmation)}),
              ElementsAre(servant + ' ' + std::to_string(sid) + " 0"));
  const std::optional<Command> command = servant_.commands.Take();
  ASSERT_TRUE(command);
  EXPECT_EQ(command->data, "small");
  EXPECT_EQ(servant_.commands.size() + servant_.closed.size() + master_.commands.size(), 0u);
}

}  // namespace
}  // namespace kelvo::test
