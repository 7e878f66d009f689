#include "kelvo/zemba/executor.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/waiting.h"
#include "zemba/held_wakes.h"
#include "zemba/promise.h"
#include "zemba/timer_queue.h"

namespace zemba {
namespace {

using namespace kelvo::test;
using Events = std::vector<std::string>;

class ExecutorTest : public testing::Test {
 protected:
  ExecutorTest() { executor_.Start(1); }

  auto Note(const std::string& event) {
    return [this, event] { events_.Push(event); };
  }

  // Holds the worker until a stop has begun, so that what follows is still queued then.
  void HoldWorkerUntilStop() {
    executor_.Submit([this] {
      events_.Push("held");
      EXPECT_TRUE(WaitUntil([this] { return !executor_.alive(); }));
    });
    ASSERT_EQ(events_.Take(), "held");
  }

  Inbox<std::string> events_;
  FixedThreadPoolExecutor executor_;
};

TEST_F(ExecutorTest, SubmitRunJumpsTheQueueOnlyOnTheWorker) {
  EXPECT_FALSE(executor_.IsExecutorThread());
  const int number = executor_.SubmitRun([this] {
    EXPECT_EQ(executor_.Submit(Note("queued")), 2);
    EXPECT_EQ(executor_.SubmitRun(Note("inline")), 0);
    EXPECT_FALSE(executor_.Stop(true));
    events_.Push("outer");
  });
  EXPECT_EQ(number, 1);
  EXPECT_EQ(events_.TakeAll(3), (Events{"inline", "outer", "queued"}));
}

TEST_F(ExecutorTest, DrainRunsQueuedTasksButNoTimersAndTakesNoNewWork) {
  HoldWorkerUntilStop();
  executor_.RunAfter(0ms, Note("timer"));
  executor_.set_on_run_before_stop(Note("before stop"));
  executor_.Submit([this] {
    EXPECT_EQ(executor_.Submit(Note("late")), FixedThreadPoolExecutor::kRefused);
    EXPECT_FALSE(executor_.RunAfter(0ms, Note("late timer")));
    EXPECT_FALSE(executor_.Start(1));
    executor_.SubmitRun(Note("drained"));
  });
  EXPECT_TRUE(executor_.Stop(true));
  EXPECT_FALSE(executor_.Stop(true));
  EXPECT_EQ(events_.TakeAll(), (Events{"drained", "before stop"}));
}

TEST_F(ExecutorTest, RestartKeepsUndrainedTasksAndForgetsTheRest) {
  HoldWorkerUntilStop();
  executor_.RunAfter(0ms, Note("timer"));
  executor_.set_on_run_before_stop(Note("before stop"));
  executor_.Submit(Note("kept"));
  executor_.Stop(false);
  EXPECT_EQ(executor_.task_size(), 1);

  ASSERT_TRUE(executor_.Start(1));
  EXPECT_FALSE(executor_.Start(1));
  EXPECT_EQ(executor_.Submit(Note("new")), 1);
  EXPECT_EQ(events_.TakeAll(3), (Events{"before stop", "kept", "new"}));
  executor_.Stop(true);
  EXPECT_EQ(events_.size(), 0);
}

TEST_F(ExecutorTest, TimerWakesASleepingWorkerAndCountsFromTheEndOfItsRun) {
  executor_.RunAfter(1h, Note("far"));
  const Stopwatch watch;
  executor_.AddTimeoutFun(
      [this, runs = 0]() mutable {
        std::this_thread::sleep_for(30ms);
        events_.Push("tick");
        return ++runs < 2 ? 40 : 0;
      },
      20);
  EXPECT_EQ(events_.TakeAll(2), (Events{"tick", "tick"}));
  EXPECT_GE(watch.elapsed(), 120ms);
  EXPECT_FALSE(events_.Take(150ms));
}

TEST_F(ExecutorTest, HooksFrameThreadsAndTasks) {
  executor_.Stop(true);
  executor_.set_on_thread_begin([this](size_t) { events_.Push("begin"); });
  executor_.set_on_task_begin([this](size_t, size_t task) { events_.Push(std::to_string(task)); });
  executor_.set_on_task_end([this](size_t, size_t) { events_.Push("done"); });
  executor_.set_on_thread_end([this](size_t) { events_.Push("end"); });
  executor_.set_on_thread_after_join([this](size_t) { events_.Push("joined"); });
  executor_.Start(1);
  executor_.Submit(Note("task"));
  executor_.Stop(true);
  EXPECT_EQ(events_.TakeAll(), (Events{"begin", "1", "task", "done", "end", "joined"}));
}

TEST_F(ExecutorTest, HeldWakesLoseNoTaskAndHoldNoneBackFromAWorkerThatIsAwake) {
  // A sleeping worker gets what was held once the outermost hold ends, and another executor is
  // woken at once.
  FixedThreadPoolExecutor other;
  other.Start(1);
  executor_.Submit(Note("awake"));
  ASSERT_EQ(events_.Take(), "awake");
  std::this_thread::sleep_for(20ms);  // for the workers to fall asleep
  {
    const HeldWakes outer(executor_);
    {
      const HeldWakes inner(executor_);
      executor_.Submit(Note("a"));
    }
    executor_.Submit(Note("b"));
    other.Submit(Note("other"));
    EXPECT_EQ(events_.Take(), "other");
  }
  EXPECT_EQ(events_.TakeAll(2), (Events{"a", "b"}));

  // A busy worker goes on to a held task as soon as it is free.
  std::atomic<bool> go = false;
  executor_.Submit([&] { EXPECT_TRUE(WaitUntil([&] { return go.load(); })); });
  {
    const HeldWakes hold(executor_);
    executor_.Submit(Note("after the busy one"));
    go = true;
    EXPECT_EQ(events_.Take(), "after the busy one");
  }

  // A long burst wakes a sleeping worker while the hold lasts.
  {
    const HeldWakes hold(executor_);
    Events burst;
    for (size_t i = 0; i < 2 * HeldWakes::kTasksPerWake; ++i) {
      burst.push_back(std::to_string(i));
      executor_.Submit(Note(burst.back()));
    }
    EXPECT_EQ(events_.TakeAll(burst.size()), burst);
  }
}

TEST(TimerQueue, RunsWhatIsDueEarliestFirstAndTellsTheNextWait) {
  TimerQueue timers;
  EXPECT_EQ(timers.ExecuteTimeoutFuns(), TimerQueue::kNoTimer);
  std::string order;
  timers.AddTimeoutFun(Repeating([&] { order += "c"; }, 0ms), 1h);
  timers.AddTimeoutFun(Repeating([&] { order += "b"; }, 0ms), 0ms);
  timers.AddTimeoutFun(Repeating([&] { order += "a"; }, 0ms), -1h);
  EXPECT_GT(Duration(timers.ExecuteTimeoutFuns()), 59min);
  EXPECT_EQ(order, "ab");
  timers.Clear();
  EXPECT_EQ(timers.ExecuteTimeoutFuns(), TimerQueue::kNoTimer);
}

TEST_F(ExecutorTest, PromiseKeepsItsFirstValueAndSurvivesATimeout) {
  Promise<int> promise;
  int value = -1;
  EXPECT_FALSE(promise.GetValue(10ms, value));
  EXPECT_EQ(value, -1);
  executor_.RunAfter(10ms, [&] { promise.SetValue(1); });
  EXPECT_EQ(promise.GetValue(), 1);
  promise.SetValue(2);
  EXPECT_TRUE(promise.GetValue(0ms, value));
  EXPECT_EQ(value, 1);
}

}  // namespace
}  // namespace zemba
