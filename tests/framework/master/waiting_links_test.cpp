#include "framework/master/waiting_links.h"

#include <gmock/gmock.h>

#include <vector>

#include "support/fake_link.h"

namespace kelvo::test {
namespace {

using core::WaitingLinks;
using namespace std::chrono_literals;

class QuietLink : public FakeLink {
 public:
  int Send(const char*, int) override { return 1; }
};

class WaitingLinksTest : public testing::Test {
 protected:
  std::shared_ptr<QuietLink> Arrive(zemba::TimePoint at) {
    auto link = std::make_shared<QuietLink>();
    links_.push_back(link);
    waiting_.Enter(link, at);
    return link;
  }

  size_t ClosedCount() const {
    return std::ranges::count_if(links_, [](const auto& link) { return link->IsClosed(); });
  }

  const zemba::TimePoint start_ = zemba::Clock::now();
  WaitingLinks waiting_{nullptr};
  std::vector<std::shared_ptr<QuietLink>> links_;
};

TEST_F(WaitingLinksTest, ClosesWhatHasNotJoinedAtTheDeadlineAndNoSooner) {
  const auto early = Arrive(start_);
  const auto joined = Arrive(start_);
  const auto late = Arrive(start_ + 5s);
  waiting_.Join(*joined);

  waiting_.CloseOverdue(start_ + WaitingLinks::kJoinDeadline - 1ms);
  EXPECT_EQ(ClosedCount(), 0u);
  waiting_.CloseOverdue(start_ + WaitingLinks::kJoinDeadline);
  EXPECT_TRUE(early->IsClosed());
  EXPECT_FALSE(late->IsClosed());
  waiting_.CloseOverdue(start_ + WaitingLinks::kJoinDeadline + 5s);
  EXPECT_TRUE(late->IsClosed());
  EXPECT_FALSE(joined->IsClosed()) << "a joined link is the connection's to end";
  EXPECT_EQ(waiting_.size(), 0u);
}

// The deadline a peer sees is the one it is told, so the list is woken for the oldest link's.
TEST_F(WaitingLinksTest, SetsItsAlarmForTheOldestDeadlineAndOnlyOnce) {
  std::vector<std::chrono::milliseconds> alarms;
  bool alarm_works = false;
  WaitingLinks waiting(nullptr, [&](std::chrono::milliseconds delay) {
    alarms.push_back(delay);
    return alarm_works;
  });
  const auto lost = std::make_shared<QuietLink>();
  waiting.Enter(lost, start_);
  ASSERT_EQ(alarms.size(), 1u);
  alarm_works = true;
  const auto first = std::make_shared<QuietLink>();
  waiting.Enter(first, start_ + 1s);
  ASSERT_EQ(alarms.size(), 2u) << "an alarm that could not be set is asked for again";
  EXPECT_EQ(alarms.back(), WaitingLinks::kJoinDeadline - 1s);
  const auto second = std::make_shared<QuietLink>();
  waiting.Enter(second, start_ + 1s + 500us);
  EXPECT_EQ(alarms.size(), 2u) << "the alarm that is set rings first";

  waiting.CloseOverdue(start_ + WaitingLinks::kJoinDeadline + 1s);
  EXPECT_TRUE(lost->IsClosed());
  EXPECT_TRUE(first->IsClosed());
  EXPECT_FALSE(second->IsClosed());
  ASSERT_EQ(alarms.size(), 3u);
  EXPECT_EQ(alarms.back(), 1ms) << "rounded up, so that it is due when it rings";
  waiting.Join(*second);
  waiting.CloseOverdue(start_ + WaitingLinks::kJoinDeadline + 2s);
  EXPECT_EQ(alarms.size(), 3u) << "none waits";
}

TEST_F(WaitingLinksTest, TooManyMakeTheOldestGoButThoseThatLeftGoFirst) {
  const auto first = Arrive(start_);
  const auto second = Arrive(start_);
  for (size_t i = 2; i < WaitingLinks::kMaxWaiting; ++i) Arrive(start_);
  ASSERT_EQ(ClosedCount(), 0u);

  second->Close();
  Arrive(start_);
  EXPECT_EQ(ClosedCount(), 1u) << "the room of one that left is taken first";
  EXPECT_FALSE(first->IsClosed());
  Arrive(start_);
  EXPECT_TRUE(first->IsClosed());
  EXPECT_EQ(waiting_.size(), WaitingLinks::kMaxWaiting);
}

TEST_F(WaitingLinksTest, ShedsTheOldestThatStillWaitsToSpareADescriptor) {
  const auto joined = Arrive(start_);
  const auto gone = Arrive(start_ + 1s);
  const auto oldest = Arrive(start_ + 2s);
  const auto newest = Arrive(start_ + 3s);
  waiting_.Join(*joined);
  gone->Close();

  EXPECT_TRUE(waiting_.ShedOldest());
  EXPECT_TRUE(oldest->IsClosed());
  EXPECT_FALSE(newest->IsClosed());
  EXPECT_TRUE(waiting_.ShedOldest());
  EXPECT_FALSE(waiting_.ShedOldest());
  EXPECT_FALSE(joined->IsClosed());
}

TEST_F(WaitingLinksTest, MakesRoomWithTheSilentFirstButHoldsEveryoneToTheDeadline) {
  const auto spoke_first = Arrive(start_);
  const auto spoke_later = Arrive(start_ + 1s);
  const auto silent = Arrive(start_ + 2s);
  waiting_.Hear(*spoke_later);
  waiting_.Hear(*spoke_first);
  waiting_.Hear(*spoke_first);

  ASSERT_TRUE(waiting_.ShedOldest());
  EXPECT_TRUE(silent->IsClosed());
  EXPECT_EQ(ClosedCount(), 1u);
  waiting_.CloseOverdue(start_ + WaitingLinks::kJoinDeadline);
  EXPECT_TRUE(spoke_first->IsClosed()) << "speaking buys no time";
  EXPECT_FALSE(spoke_later->IsClosed());
  ASSERT_TRUE(waiting_.ShedOldest());
  EXPECT_TRUE(spoke_later->IsClosed()) << "when none is silent, the oldest goes";
}

TEST_F(WaitingLinksTest, AfterAShortageNoMoreWaitThanThenUntilMostHaveLeft) {
  for (int i = 0; i < 4; ++i) Arrive(start_);
  ASSERT_TRUE(waiting_.ShedOldest());
  const auto later = Arrive(start_ + 1s);
  EXPECT_EQ(ClosedCount(), 2u) << "each newcomer would take a descriptor";
  EXPECT_EQ(waiting_.size(), 3u);

  // The first three leave at their deadline, and the bound with them.
  waiting_.CloseOverdue(start_ + WaitingLinks::kJoinDeadline);
  for (int i = 0; i < 3; ++i) Arrive(start_ + WaitingLinks::kJoinDeadline);
  EXPECT_FALSE(later->IsClosed());
  EXPECT_EQ(waiting_.size(), 4u);
}

TEST_F(WaitingLinksTest, TheBoundOfAShortageEndsAsSoonAsMostHaveJoined) {
  std::vector<std::shared_ptr<QuietLink>> before;
  for (int i = 0; i < 5; ++i) before.push_back(Arrive(start_));
  ASSERT_TRUE(waiting_.ShedOldest());
  for (int i = 1; i < 4; ++i) waiting_.Join(*before[i]);
  for (int i = 0; i < 4; ++i) Arrive(start_ + 1s);
  EXPECT_EQ(ClosedCount(), 1u) << "only the one shed for the shortage";
  EXPECT_EQ(waiting_.size(), 5u);
}

TEST_F(WaitingLinksTest, ALinkThatIsGoneLeavesNoTraceForOneThatTakesItsPlace) {
  auto link = std::make_shared<QuietLink>();
  waiting_.Enter(link, start_);
  link.reset();
  // Its successor may have the same address, and must wait its own time.
  const auto successor = Arrive(start_ + 10s);
  waiting_.CloseOverdue(start_ + WaitingLinks::kJoinDeadline);
  EXPECT_FALSE(successor->IsClosed());
  EXPECT_EQ(waiting_.size(), 1u);
  waiting_.Join(*successor);
  EXPECT_EQ(waiting_.size(), 0u);
}

}  // namespace
}  // namespace kelvo::test
