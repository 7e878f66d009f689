#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "framework/master/receiver_backlog.h"
#include "master_fixture.h"
#include "support/resources.h"

namespace kelvo::test {
namespace {

using ::testing::UnorderedElementsAreArray;

constexpr size_t kCopyBytes = size_t{16} << 20;

// Copies that nobody acknowledges, whose senders must hear what became of each.
class ReceiverBacklogBounds : public MasterTest {
 protected:
  // A receiver that reads nothing and so acknowledges nothing.
  WirePeer& Stalled(const std::string& uuid) {
    WirePeer& peer = Join(uuid);
    peer.acknowledges = false;
    return peer;
  }

  // Sends a copy of kCopyBytes to `receiver` under the next sid.
  void SendTo(WirePeer& sender, Cmd code, const std::string& receiver) {
    sender.Send(Command(code, {receiver}, ++sid_, std::string(kCopyBytes, 'b')));
  }

  // What the sender hears for the sids `from` to the last one sent, once one line for each has
  // come.
  std::vector<std::string> AwaitOutcomes(WirePeer& sender, Cmd code, int64_t count) {
    std::vector<std::string> heard;
    while (static_cast<int64_t>(heard.size()) < count) {
      const CmdData package = sender.Await(code);
      heard.push_back(fmt::format("{} {} {}", package.body().sender(), package.body().sid(),
                                  package.body().error_code()));
    }
    return heard;
  }

  static std::vector<std::string> Each(const std::string& receiver, int64_t first, int64_t last,
                                       int error) {
    std::vector<std::string> lines;
    for (int64_t sid = first; sid <= last; ++sid) {
      lines.push_back(fmt::format("{} {} {}", receiver, sid, error));
    }
    return lines;
  }

  int64_t sid_ = 0;
};

// The copy that would take a receiver past its bound is refused, and the receiver, which has
// stopped taking what it is sent, is ended. Its sender hears -77 for every copy that it had not
// acknowledged, and what the master kept for it is let go.
TEST_F(ReceiverBacklogBounds, EndsAReceiverThatWouldKeepMoreThanItsBoundAndAnswersEveryCopy) {
  constexpr int64_t kFitting = ReceiverBacklog::kMaxPerReceiver / kCopyBytes - 1;
  Start();
  WirePeer& sender = Join("uuid_a");
  WirePeer& other = Join("uuid_b");
  Stalled("uuid_r");
  const size_t before = AllocatedBytes();

  for (int64_t i = 0; i <= kFitting; ++i) SendTo(sender, Cmd::kCmdV2, "uuid_r");
  EXPECT_THAT(AwaitOutcomes(sender, Cmd::kCmdV2Confirm, kFitting + 1),
              UnorderedElementsAreArray(Each("uuid_r", 1, kFitting + 1, kErrorBacklogFull)));
  EXPECT_TRUE(application_.Hears("left uuid_r with -77"));
  EXPECT_TRUE(WaitUntil([&] { return AllocatedBytes() < before + kCopyBytes; }))
      << AllocatedBytes() - before;

  // The sender and the room go on.
  sender.Send(Command(Cmd::kCmdV2, {"uuid_b"}, ++sid_));
  EXPECT_EQ(Only(Cmd::kCmdV2Arrive, other.Sync()).size(), 1u);
}

// Receivers that each stay within their bound may still together keep more than all may. The copy
// that would pass that bound is refused, and the receiver that keeps the most is ended; the others
// stay. Receivers of the first version confirm for themselves, so their senders hear from the
// master only what failed.
TEST_F(ReceiverBacklogBounds, EndsTheReceiverThatKeepsTheMostOnceAllWouldKeepTooMuch) {
  constexpr int64_t kMost = 7;
  constexpr int64_t kLess = 6;
  constexpr int64_t kAll = ReceiverBacklog::kMaxForAll / kCopyBytes;
  Start();
  WirePeer& sender = Join("uuid_a");
  Stalled("uuid_most");
  Stalled("uuid_less");
  Stalled("uuid_least");

  for (int64_t i = 0; i < kMost; ++i) SendTo(sender, Cmd::kCmdV1, "uuid_most");
  for (int64_t i = 0; i < kLess; ++i) SendTo(sender, Cmd::kCmdV1, "uuid_less");
  while (sid_ < kAll) SendTo(sender, Cmd::kCmdV1, "uuid_least");

  std::vector<std::string> expected = Each("uuid_most", 1, kMost, kErrorBacklogFull);
  expected.push_back(fmt::format("uuid_least {} {}", kAll, kErrorBacklogFull));
  EXPECT_THAT(AwaitOutcomes(sender, Cmd::kCmdConfirm, kMost + 1),
              UnorderedElementsAreArray(expected));
  EXPECT_TRUE(application_.Hears("left uuid_most with -77"));
  EXPECT_THAT(Outcomes(Cmd::kCmdConfirm, sender.Sync()), IsEmpty());
  EXPECT_FALSE(application_.Hears("left uuid_less with -77", std::chrono::seconds(2)));
}

// Every join is told to everyone, and the newcomer is told of everyone, so joins that never
// acknowledge would make the master keep the square of their number. Past the bound of all, the
// one that keeps the most goes, and the master keeps not much more than that bound, with what its
// links and its other work hold meanwhile.
TEST_F(ReceiverBacklogBounds, KeepsNoMoreThanItsBoundForJoinsThatNeverAcknowledge) {
  constexpr int kJoins = 100;
  Start();
  const size_t before = AllocatedBytes();
  size_t peak = 0;
  for (int i = 0; i < kJoins; ++i) {
    WirePeer& peer = Peer(fmt::format("uuid_{:02}", i));
    peer.request.set_info(std::string(kMaxInfoBytes, 'i'));
    peer.acknowledges = false;
    OpenLink(peer);
    peer.RequestConnection();
    // The peer's copy of the list of participants is no part of what the master holds.
    std::string().swap(peer.last_plaintext);
    peak = std::max(peak, AllocatedBytes());
  }
  EXPECT_LT(peak - before, ReceiverBacklog::kMaxForAll + ReceiverBacklog::kMaxForAll / 2);
  int ended = 0;
  EXPECT_TRUE(WaitUntil([&] {
    for (int i = 0; i < kJoins; ++i) {
      ended += application_.Hears(fmt::format("left uuid_{:02} with -77", i), Duration::zero());
    }
    return ended > 0;
  }));
}

// Every numbered command and every heartbeat is answered at once on the link, outside the queue,
// with an answer that carries the servant's id. A servant that reads none of them would have the
// master keep many times what it sends. Answers add up, so past a bound the master keeps only the
// last of each kind until the servant reads, and that one says all that the others said.
TEST_F(ReceiverBacklogBounds, KeepsTheAnswersOfAServantThatReadsNothingWithinABound) {
  constexpr int kCommands = 600'000;
  Start();
  WirePeer& peer = Join("u" + std::string(kMaxIdBytes - 1, 'x'));
  const size_t before = AllocatedBytes();
  size_t peak = 0;
  const Stopwatch watch;
  int sent = 0;
  while (sent < kCommands && watch.elapsed() < std::chrono::seconds(12)) {
    peer.Send(Command(Cmd::kCmdV1, {}, ++sent, ""));
    if (sent % 10'000 == 0) peak = std::max(peak, AllocatedBytes());
  }
  EXPECT_LT(peak - before, size_t{96} << 20) << sent << " commands";

  uint32_t confirmed = 0;
  for (const CmdData& package : peer.Sync()) {
    if (package.header().Is(OpType::kResponse, Cmd::kMsgAck)) {
      confirmed = std::max(confirmed, package.body().pri_seq());
    }
  }
  EXPECT_GE(confirmed, static_cast<uint32_t>(sent));
}

// The master takes packages in the order they came, but a link that has had the thread for a while
// gives way to one that waits, so that a flood holds another link up by about one package.
class LinkTurns : public MasterTest {};

TEST_F(LinkTurns, ACommandOvertakesWhatAnotherLinkQueuedBeforeIt) {
  constexpr int kFlood = 60;
  Start();
  WirePeer& receiver = Join("uuid_r");
  WirePeer& witness = Join("uuid_w");
  WirePeer& flooder = Join("uuid_f");
  // Each names everyone whom a package may name, and only the receiver is there: the master answers
  // every other name, which takes it far longer than writing the package takes the flooder.
  std::vector<std::string> names = {"uuid_r"};
  for (size_t i = 1; i < kMaxReceivers; ++i) names.push_back(fmt::format("n{}", i));
  for (int sid = 1; sid <= kFlood; ++sid) flooder.Send(Command(Cmd::kCmdV1, names, sid, "flood"));

  witness.Send(Command(Cmd::kCmdV1, {"uuid_r"}, 1, "witness"));
  const auto next_copy = [&] { return receiver.Await(Cmd::kCmdV1Arrive).body().msg(); };
  int before = 0;
  while (next_copy() != "witness") ++before;
  for (int after = 0; before + after < kFlood; ++after) {
    ASSERT_EQ(next_copy(), "flood") << "after " << after;
  }
  // Taken strictly in the order they came, the witness's command would come after them all.
  EXPECT_LE(before, kFlood / 4);
}

// Once the flood's turn is over, every link that waits has one before the flood goes on, so the
// last of several is held up no longer than the first.
TEST_F(LinkTurns, EachOfSeveralWaitingLinksHasOneBeforeTheFloodGoesOn) {
  constexpr int kFlood = 60;
  constexpr int kWitnesses = 6;
  Start();
  WirePeer& receiver = Join("uuid_r");
  std::vector<WirePeer*> witnesses;
  for (int i = 0; i < kWitnesses; ++i) witnesses.push_back(&Join(fmt::format("uuid_w{}", i)));
  WirePeer& flooder = Join("uuid_f");
  std::vector<std::string> names = {"uuid_r"};
  for (size_t i = 1; i < kMaxReceivers; ++i) names.push_back(fmt::format("n{}", i));
  for (int sid = 1; sid <= kFlood; ++sid) flooder.Send(Command(Cmd::kCmdV1, names, sid, "flood"));
  for (WirePeer* witness : witnesses) witness->Send(Command(Cmd::kCmdV1, {"uuid_r"}, 1, "witness"));

  // The flood's copies between one witness's and the next.
  std::vector<int> gaps;
  int floods = 0;
  for (int seen = 0; seen < kWitnesses;) {
    if (receiver.Await(Cmd::kCmdV1Arrive).body().msg() == "flood") {
      ++floods;
    } else if (++seen > 1) {
      gaps.push_back(std::exchange(floods, 0));
    } else {
      floods = 0;
    }
  }
  // One witness in each of the flood's turns would leave a gap of at least one copy after each. The
  // master may see some witnesses only after a turn that began without them, so one gap may stay.
  EXPECT_LE(std::ranges::count_if(gaps, [](int gap) { return gap > 0; }), 1)
      << fmt::format("{}", fmt::join(gaps, ","));
}

}  // namespace
}  // namespace kelvo::test
