#include "networking/net_protocols/pending_queue.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/utils.h"
#include "support/waiting.h"

namespace kelvo::core {
namespace {

using namespace std::chrono_literals;
using enum PendingQueue::Priority;

CmdData Command(std::string msg) { return {OpType::kRequest, Cmd::kCmdV1, "", std::move(msg)}; }

CmdData Decode(std::string_view package) {
  Header header;
  EXPECT_EQ(header.Parse(package.data(), package.size()), 0);
  CmdData cmd(header);
  EXPECT_EQ(cmd.Parse(package.data() + Header::kSize, header.body_size()), 0);
  return cmd;
}

// A command as the peer would see it: "n3" is normal with seq 3, "p1" has pri_seq 1, "u" is
// unsequenced and "s" a stream.
std::string Name(const SendTask& task) {
  const CmdData cmd = Decode(task.unsent());
  const uint32_t number = cmd.header().seq() + cmd.body().pri_seq();
  return cmd.body().msg() + (number != 0 ? std::to_string(number) : "");
}

class PendingQueueTest : public testing::Test {
 protected:
  bool Push(PendingQueue::Priority priority, int count = 1) {
    bool accepted = true;
    while (count-- > 0) {
      const std::string kind(1, "upns"[priority]);
      const std::string name = kind + std::to_string(++pushed_[priority]);
      CmdData cmd = Command(kind);
      accepted &= queue_->PushToSendQueue(cmd, priority, [this, name](KelvoError result) {
        completed_.push_back(result == kErrorNone ? name : fmt::format("{}:{}", name, +result));
      });
    }
    return accepted;
  }

  std::string Take(bool not_ready = false, SendBatch batch = {}) {
    const size_t held = batch.size();
    queue_->GetSendTasks(batch, /*wait=*/false, not_ready);
    std::vector<std::string> names;
    std::transform(std::next(batch.begin(), held), batch.end(), std::back_inserter(names), Name);
    return fmt::to_string(fmt::join(names, " "));
  }

  std::string Completed() { return fmt::to_string(fmt::join(std::exchange(completed_, {}), " ")); }

  std::future<bool> PushBlockedStream() {
    auto pushed = std::async(std::launch::async, [this] { return Push(kStream); });
    EXPECT_EQ(pushed.wait_for(50ms), std::future_status::timeout);
    return pushed;
  }

  int pushed_[4] = {};
  std::vector<std::string> completed_;
  std::unique_ptr<PendingQueue> queue_ = std::make_unique<PendingQueue>("peer", kProtocolVersion);
};

TEST_F(PendingQueueTest, TheWindowHoldsBackNormalCommandsAndStreams) {
  Push(kNormal, 12);
  Push(kStream);
  EXPECT_EQ(Take(), "n1 n2 n3 n4 n5 n6 n7 n8 n9 n10");
  SendBatch nothing;
  EXPECT_TRUE(queue_->GetSendTasks(nothing, false, false));
  EXPECT_TRUE(nothing.empty());

  queue_->ConfirmRequest(1, 0);
  EXPECT_EQ(Take(false, SendBatch(1)), "") << "an unwritten task takes up the room";
  EXPECT_EQ(Take(), "n11 s");
}

TEST_F(PendingQueueTest, PriorityCommandsIgnoreTheWindowButFillIt) {
  Push(kNormal, 3);
  Push(kPriority, 11);
  Push(kUnsequenced);
  EXPECT_EQ(Take(), "u p1 p2 p3 p4 p5 p6 p7 p8 p9 p10 p11");
  queue_->ConfirmRequest(0, 3);
  EXPECT_EQ(Take(), "n1 n2");
}

TEST_F(PendingQueueTest, OnlyNormalCommandsWaitUntilTheLinkIsReady) {
  Push(kNormal);
  Push(kStream, 2);
  Push(kPriority);
  EXPECT_EQ(Take(/*not_ready=*/true), "p1 s s");
  EXPECT_EQ(Take(), "n1");
}

TEST_F(PendingQueueTest, StreamsYieldToABusyBatch) {
  Push(kStream);
  Push(kUnsequenced, 2);
  EXPECT_EQ(Take(), "u u");
  EXPECT_EQ(Take(), "s");
  SendBatch batch;
  EXPECT_FALSE(queue_->GetSendTasks(batch, /*wait=*/true, false));
}

TEST_F(PendingQueueTest, ConfirmationsAreCumulativeAndTouchOneClass) {
  Push(kNormal, 5);
  Push(kPriority, 2);
  Take();
  queue_->ConfirmRequest(3, 0);
  EXPECT_EQ(Completed(), "n1 n2 n3");
  queue_->ConfirmRequest(3, 0);
  queue_->ConfirmRequest(1, 0);
  queue_->ConfirmRequest(0, 0);
  EXPECT_EQ(Completed(), "");
  queue_->ConfirmRequest(5, 1);
  EXPECT_EQ(Completed(), "p1");
}

TEST_F(PendingQueueTest, ResendsUnconfirmedCommandsAfterReconnect) {
  Push(kNormal, 3);
  Push(kPriority, 2);
  Push(kUnsequenced);
  Take();
  queue_->ConfirmRequest(1, 0);
  Push(kNormal);
  queue_->SetCanSend();
  EXPECT_EQ(Take(), "p1 p2 n2 n3 n4");

  // The peer had got more on the old link than has been handed out on the new one.
  queue_->SetCanSend();
  queue_->ConfirmRequest(3, 0);
  EXPECT_EQ(Take(), "p1 p2 n4");
  EXPECT_EQ(Completed(), "n1 n2 n3");
}

TEST_F(PendingQueueTest, AForgedConfirmationStopsAtTheLastNumberAssigned) {
  Push(kNormal, 2);
  queue_->ConfirmRequest(UINT32_MAX, 0);
  queue_->ConfirmRequest(0, UINT32_MAX);
  EXPECT_EQ(Completed(), "n1 n2");

  Push(kNormal);
  Push(kPriority);
  EXPECT_EQ(Take(), "p1 n3");
  queue_->ConfirmRequest(3, 0);
  EXPECT_EQ(Completed(), "n3");
}

TEST_F(PendingQueueTest, AnOversizedCommandIsRefusedWithoutUsingUpANumber) {
  CmdData huge = Command(std::string(kMaxBodySize, 'x'));
  for (const auto priority : {kUnsequenced, kPriority, kNormal, kStream}) {
    EXPECT_FALSE(queue_->PushToSendQueue(huge, priority));
    EXPECT_FALSE(queue_->PushToSendQueueRaw(huge, priority));
  }
  Push(kNormal);
  Push(kPriority);
  EXPECT_EQ(Take(), "p1 n1");
}

TEST_F(PendingQueueTest, ClearFailsWhatIsUnconfirmedOnceAndStopsTheQueue) {
  Push(kPriority, 2);
  Push(kNormal, 2);
  Take();
  Push(kUnsequenced);
  queue_->Clear();
  EXPECT_EQ(Completed(), "n1:-4 n2:-4 p1:-4 p2:-4");

  for (const auto priority : {kUnsequenced, kPriority, kNormal, kStream}) {
    EXPECT_FALSE(Push(priority));
  }
  queue_->ConfirmRequest(2, 0);
  queue_->SetCanSend();
  queue_->Clear();
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(Completed(), "");
}

TEST_F(PendingQueueTest, DestructionRunsNoCallback) {
  Push(kNormal);
  queue_.reset();
  EXPECT_EQ(Completed(), "");
}

TEST_F(PendingQueueTest, CallbacksRunAfterTheLockAndMayPush) {
  for (int i = 0; i < 2; ++i) {
    CmdData cmd = Command("n");
    queue_->PushToSendQueue(cmd, kNormal, [this](KelvoError) {
      completed_.emplace_back(Push(kUnsequenced) ? "pushed" : "refused");
    });
  }
  {
    auto locked = queue_->Lock();
    locked.DoConfirmRequest(1, 0);
    EXPECT_EQ(Completed(), "");
  }
  EXPECT_EQ(Take(), "u n2");
  queue_->Clear();
  EXPECT_EQ(Completed(), "pushed refused");
}

TEST_F(PendingQueueTest, ACallbackMayConfirmOnAnotherQueue) {
  PendingQueue other("other", kProtocolVersion);
  for (const char* name : {"o1", "o2"}) {
    CmdData cmd = Command("o");
    other.PushToSendQueue(cmd, kNormal, [this, name](KelvoError) { completed_.push_back(name); });
  }
  CmdData cmd = Command("n");
  ++pushed_[kNormal];
  queue_->PushToSendQueue(cmd, kNormal, [&](KelvoError) {
    completed_.push_back("n1");
    other.ConfirmRequest(2, 0);
  });
  Push(kNormal);
  queue_->ConfirmRequest(2, 0);
  EXPECT_EQ(Completed(), "n1 o1 o2 n2");
  other.ConfirmRequest(2, 0);
  queue_->Clear();
  EXPECT_EQ(Completed(), "");
}

TEST_F(PendingQueueTest, ACallbackThatThrowsOrDestroysTheQueueSparesTheNext) {
  CmdData cmd = Command("n");
  queue_->PushToSendQueue(cmd, kNormal, [](KelvoError) { throw std::runtime_error("host"); });
  queue_->PushToSendQueue(cmd, kNormal, [this](KelvoError) { queue_.reset(); });
  Push(kNormal);
  queue_->ConfirmRequest(3, 0);
  EXPECT_EQ(Completed(), "n1");
}

TEST_F(PendingQueueTest, AThirdStreamWaitsForRoomOrForTheEnd) {
  Push(kStream, 2);
  auto third = PushBlockedStream();
  EXPECT_EQ(Take(), "s s");
  EXPECT_TRUE(third.get());

  Push(kStream);
  auto abandoned = PushBlockedStream();
  queue_->Clear();
  EXPECT_FALSE(abandoned.get());
}

TEST_F(PendingQueueTest, StreamsFlowWithoutWaitingOutThePolls) {
  // Were each pair to wait out its 20 ms, these would take 30 s.
  constexpr size_t kPieces = 3000;
  const test::Stopwatch watch;
  auto pushed = std::async(std::launch::async, [this] { return Push(kStream, kPieces); });
  for (size_t taken = 0; taken < kPieces;) {
    SendBatch batch;
    queue_->GetSendTasks(batch, /*wait=*/true, false);
    taken += batch.size();
  }
  EXPECT_TRUE(pushed.get());
  EXPECT_LT(watch.elapsed(), test::kPatience);
}

TEST_F(PendingQueueTest, ARawPushIsEncipheredWithTheKeyOfTheMomentItIsWritten) {
  CmdData cmd = Command("frame");
  ASSERT_TRUE(queue_->PushToSendQueueRaw(cmd, kStream));
  SendBatch batch;
  ASSERT_TRUE(queue_->GetSendTasks(batch, false, false));

  SendTask& task = batch.front();
  task.cmd->set_crypt_peerkey({});
  task.Serialize();
  Header header;
  ASSERT_EQ(header.Parse(task.data->data(), task.data->size()), 0);
  EXPECT_TRUE(header.encrypted());
  EXPECT_EQ(task.cmd, nullptr);
}

// Pushers serialise without the lock, so two of them can reach for the same number; the one that
// comes second must be numbered again, and the bytes must say what the queue says.
TEST_F(PendingQueueTest, PushersOnSeveralThreadsGetEveryNumberOnceAndInTheirOwnOrder) {
  constexpr int kPushers = 4;
  constexpr int kEach = 400;
  std::atomic<int> confirmed{0};
  std::vector<std::jthread> pushers;
  for (int pusher = 0; pusher < kPushers; ++pusher) {
    pushers.emplace_back([&, pusher] {
      for (int i = 0; i < kEach; ++i) {
        for (const auto priority : {kPriority, kNormal}) {
          CmdData cmd = Command(fmt::format("{}.{}", pusher, i));
          queue_->PushToSendQueue(cmd, priority, [&](KelvoError) { ++confirmed; });
        }
      }
    });
  }

  std::map<PendingQueue::Priority, uint32_t> last_number;
  std::map<std::pair<PendingQueue::Priority, int>, int> next_of_pusher;
  for (int taken = 0; taken < 2 * kPushers * kEach;) {
    SendBatch batch;
    queue_->GetSendTasks(batch, /*wait=*/true, /*not_ready=*/false);
    for (const SendTask& task : batch) {
      const CmdData cmd = Decode(task.unsent());
      const auto priority = cmd.body().pri_seq() != 0 ? kPriority : kNormal;
      EXPECT_EQ(priority == kNormal ? cmd.header().seq() : cmd.body().pri_seq(),
                ++last_number[priority]);
      EXPECT_EQ(task.seq, cmd.header().seq());
      int pusher = 0;
      int index = 0;
      ASSERT_EQ(std::sscanf(cmd.body().msg().c_str(), "%d.%d", &pusher, &index), 2);
      EXPECT_EQ(index, next_of_pusher[std::pair(priority, pusher)]++) << cmd.body().msg();
      ++taken;
    }
    queue_->ConfirmRequest(last_number[kNormal], 0);
    queue_->ConfirmRequest(0, last_number[kPriority]);
  }
  pushers.clear();
  EXPECT_EQ(confirmed, 2 * kPushers * kEach);
  EXPECT_EQ(Take(), "");
}

// An owner that writes whole packages takes only their bytes, and must get the very batch that
// the others get, deferred commands serialised.
TEST(PendingQueueBytesTest, AreTheBytesOfTheSameBatch) {
  PendingQueue as_tasks("peer", kProtocolVersion);
  PendingQueue as_bytes("peer", kProtocolVersion);
  const auto push = [&](PendingQueue::Priority priority, int count, bool raw = false) {
    while (count-- > 0) {
      for (PendingQueue* queue : {&as_tasks, &as_bytes}) {
        CmdData cmd = Command(std::string(1, "upns"[priority]));
        raw ? queue->PushToSendQueueRaw(cmd, priority) : queue->PushToSendQueue(cmd, priority);
      }
    }
  };
  const auto take_both = [&] {
    SendBatch tasks;
    as_tasks.GetSendTasks(tasks, /*wait=*/false, /*not_ready=*/false);
    std::vector<std::string> from_tasks;
    for (SendTask& task : tasks) {
      task.Serialize();
      from_tasks.push_back(Name(task));
    }
    std::vector<SharedBytes> bytes;
    as_bytes.Lock().DoGetSendBytes(bytes);
    std::vector<std::string> from_bytes;
    for (const SharedBytes& package : bytes) from_bytes.push_back(Name({.data = package}));
    EXPECT_EQ(from_bytes, from_tasks);
    return fmt::to_string(fmt::join(from_bytes, " "));
  };
  const auto confirm_both = [&](uint32_t seq, uint32_t pri_seq) {
    as_tasks.ConfirmRequest(seq, pri_seq);
    as_bytes.ConfirmRequest(seq, pri_seq);
  };

  push(kUnsequenced, 1);
  push(kPriority, 2);
  push(kNormal, 9);
  EXPECT_EQ(take_both(), "u p1 p2 n1 n2 n3 n4 n5 n6 n7");
  confirm_both(0, 2);
  confirm_both(3, 0);
  push(kStream, 1, /*raw=*/true);
  EXPECT_EQ(take_both(), "n8 n9");
  as_tasks.SetCanSend();
  as_bytes.SetCanSend();
  EXPECT_EQ(take_both(), "n4 n5 n6 n7 n8 n9");
  confirm_both(9, 0);
  EXPECT_EQ(take_both(), "s");
}

TEST(PriorityForTest, BulkDataAndOldPeersGetTheNormalClass) {
  EXPECT_EQ(PendingQueue::PriorityFor(Cmd::kCmdV1, kProtocolVersion), kPriority);
  EXPECT_EQ(PendingQueue::PriorityFor(Cmd::kBulkData, kProtocolVersion), kNormal);
  EXPECT_EQ(PendingQueue::PriorityFor(Cmd::kCmdV1, 5), kNormal);
}

}  // namespace
}  // namespace kelvo::core
