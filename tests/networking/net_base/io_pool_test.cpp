#include <gtest/gtest.h>

#include <latch>
#include <numeric>

#include "networking/net_base/asio_common/connection_key_generator.h"
#include "networking/net_base/asio_common/io_poller.h"
#include "networking/net_base/asio_common/io_service_wrapper.h"
#include "networking/net_base/asio_common/timeout_item.h"
#include "support/waiting.h"

namespace kelvo::test {
namespace {

using core::CreateIoPollerThread;
using core::TimeoutItem;

TEST(TimeoutItem, TimesOutAfterItsPeriodAndStaysSoUntilActive) {
  const auto before = TimeoutItem::Clock::now();
  TimeoutItem item;
  const auto after = TimeoutItem::Clock::now();
  EXPECT_FALSE(item.IsTimeout(before + 1000ms));
  EXPECT_TRUE(item.IsTimeout(after + 1001ms));

  item.SetTimeoutMilliSeconds(0);
  EXPECT_FALSE(item.IsTimeout(after + 1h));
  item.AddTimeoutTimeAndActive();
  EXPECT_TRUE(item.IsTimeout());
  item.SetActive();
  EXPECT_FALSE(item.IsTimeout());
}

TEST(ConnectionKeys, WrapWithoutTouchingTheirBounds) {
  core::RangeCounter counter(10, 13);
  for (const int expected : {11, 12, 11, 12}) EXPECT_EQ(counter.Next(), expected);

  core::_ConnectionKeyGenerator keys;
  EXPECT_EQ(keys.GetNextTcpConnectionKey(), 1);
  EXPECT_EQ(keys.GetNextUdpConnectionKey(), 2'000'000'001);
}

TEST(IoPool, DealsItsThreadsInTurnAndCanBeStartedAgain) {
  const auto pool = CreateIoPollerThread();
  EXPECT_FALSE(pool->Start("none", 0));
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(pool->Stop());
    EXPECT_EQ(pool->GetIoPoller(), nullptr);
    ASSERT_TRUE(pool->Start("pair", 2));
    EXPECT_FALSE(pool->Start("again", 1));
    auto* first = pool->GetIoPoller();
    EXPECT_NE(pool->GetIoPoller(), first);
    EXPECT_EQ(pool->GetIoPoller(), first);
    EXPECT_TRUE(pool->Stop());
  }
}

TEST(IoPool, RunsEveryAcceptedTaskInOrderBeforeItStops) {
  const auto pool = CreateIoPollerThread();
  pool->Start("test", 1);
  auto* poller = pool->GetIoPoller();
  std::vector<int> ran;
  poller->PostTask([&] {
    EXPECT_FALSE(pool->Stop()) << "it would wait for itself";
    poller->PostTask([&] { ran.push_back(0); });
    ran.push_back(1);
  });
  poller->PostTask([] { throw std::runtime_error("must not end the thread"); });
  Inbox<bool> busy;
  poller->PostTask([&] {
    busy.Push(true);
    if (WaitUntil([&] { return pool->GetIoPoller() == nullptr; })) ran.push_back(2);
  });
  for (int i = 3; i < 100; ++i) poller->PostTask([&ran, i] { ran.push_back(i); });
  ASSERT_TRUE(busy.Take());
  pool->Stop();

  std::vector<int> expected(100);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(ran, expected);
}

TEST(IoPool, RunsTasksQueuedInTurnsInOrderEachOnItsOwn) {
  const auto pool = CreateIoPollerThread();
  pool->Start("test", 1);
  auto& io = dynamic_cast<core::IoServiceWrapper&>(*pool->GetIoPoller());
  std::latch release(1);
  Inbox<bool> busy;
  io.QueueTask([&] {
    busy.Push(true);
    release.wait();
  });
  ASSERT_TRUE(busy.Take());
  std::vector<int> ran;
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(io.QueueInTurn([&ran, i] {
      if (i == 50) throw std::runtime_error("must spoil no other task");
      ran.push_back(i);
    }));
  }
  EXPECT_EQ(io.turn_backlog(), 100u);
  release.count_down();
  Inbox<bool> after;
  io.QueueTask([&] { after.Push(true); });
  ASSERT_TRUE(after.Take());
  EXPECT_EQ(io.turn_backlog(), 0u);
  const auto kept = io.shared_from_this();
  pool->Stop();
  EXPECT_FALSE(kept->QueueInTurn([] { ADD_FAILURE() << "ran on a stopped thread"; }));

  std::vector<int> expected(100);
  std::iota(expected.begin(), expected.end(), 0);
  expected.erase(expected.begin() + 50);
  EXPECT_EQ(ran, expected);
}

TEST(IoPool, FiresOnlyTheItemsThatAreHeldAndTimedOut) {
  const auto pool = CreateIoPollerThread();
  pool->Start("test", 1);
  Inbox<std::string> fired;
  const auto watch = [&](std::string name, Duration timeout) {
    auto item = std::make_shared<TimeoutItem>();
    item->SetTimeoutMilliSeconds(timeout.count());
    item->timeout_callback = [&fired, name] { fired.Push(name); };
    EXPECT_TRUE(pool->GetIoPoller()->AddTimeoutItem(item));
    return item;
  };
  std::shared_ptr<TimeoutItem> held, slow;
  pool->GetIoPoller()->PostTask([&] {
    watch("released", 10ms);
    slow = watch("slow", 1h);
    held = watch("held", 50ms);
  });
  EXPECT_EQ(fired.Take(), "held");
  EXPECT_EQ(fired.Take(150ms), std::nullopt);
  EXPECT_TRUE(pool->Stop());
}

}  // namespace
}  // namespace kelvo::test
