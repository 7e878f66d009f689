#include <gtest/gtest.h>
#include <malloc.h>

#include "framework/common/test_context.h"

// Present under a sanitizer, whose allocator is unknown to mallinfo.
extern "C" [[gnu::weak]] size_t __sanitizer_get_current_allocated_bytes();

namespace kelvo::test {
namespace {

size_t HeapBytes() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}

class SendTracking : public testing::Test {
 protected:
  SendTracking() {
    context_.master_callback().add_master_callback(&listener_);
    context_.Start();
  }

  int Send(int64_t sid, const std::set<std::string>& receivers, int timeout_s = 10) {
    return context_.TrackSend(sid, Cmd::kCmdV1, receivers, timeout_s, nullptr, nullptr);
  }

  void Confirm(int64_t sid, const std::string& receiver, int error = 0) {
    context_.Receive(Cmd::kCmdConfirm, receiver, sid, error);
  }

  void Pass(Duration span) {
    clock_.Advance(span);
    context_.Run([&] { context_.task_manager().CheckStatus(); });
  }

  bool IsTracked(int64_t sid) { return context_.task_manager().GetSendCallback(sid) != nullptr; }
  Lines Heard() { return listener_.heard.TakeAll(); }

  ManualClock clock_;
  MasterListener listener_;
  TestContext context_{clock_};
};

TEST_F(SendTracking, EndsOnceWhenEveryReceiverHasAnswered) {
  Send(1, {"a", "b", "c"});
  Confirm(1, "b");
  Confirm(1, "b", kErrorTargetOffline);
  Confirm(1, "stranger");
  Confirm(1, "c", kErrorTargetOffline);
  EXPECT_EQ(Heard(), (Lines{"complete 1 b", "failed 1 c -41"}));

  Confirm(1, "a");
  Confirm(1, "c");
  Pass(1min);
  context_.Stop();
  EXPECT_EQ(Heard(), (Lines{"complete 1 a", "end 1 [a b c] [c]"}));
}

TEST_F(SendTracking, FailsTheSilentReceiversJustAfterTheDeadline) {
  Send(1, {"a", "b", "c"}, 10);
  Confirm(1, "b");
  Pass(10s);
  EXPECT_EQ(Heard(), Lines{"complete 1 b"});

  // The context's own timer finds it.
  clock_.Advance(1ms);
  EXPECT_EQ(listener_.heard.TakeAll(3),
            (Lines{"failed 1 a -11", "failed 1 c -11", "end 1 [a b c] [a c]"}));
  Confirm(1, "a");
  Pass(1min);
  context_.Stop();
  EXPECT_EQ(Heard(), Lines{});
}

TEST_F(SendTracking, LongTimeoutsOutlastTheRetentionAndDoNotWrap) {
  Send(1, {"a"}, KelvoInternalContext::kNoTimeout);
  Send(2, {"a"}, 4'294'968);  // 704 ms, if multiplied in 32 bits
  Send(3, {"a"}, 0);
  Pass(24h);
  EXPECT_EQ(Heard(), Lines{});
  Pass(1ms);
  EXPECT_EQ(Heard(), (Lines{"failed 3 a -11", "end 3 [a] [a]"}));
  EXPECT_FALSE(IsTracked(3));

  Pass(24h * 60);
  Confirm(1, "a");
  EXPECT_EQ(Heard(), (Lines{"failed 2 a -11", "end 2 [a] [a]", "complete 1 a", "end 1 [a] []"}));
}

// Only the periodic check lets go of a send for its age, so one that ends after half an hour can
// still be re-armed or given a receiver by the host that hears of its end.
TEST_F(SendTracking, ASendThatEndsPastTheRetentionIsKeptUntilTheNextCheck) {
  Send(1, {"a"}, KelvoInternalContext::kNoTimeout);
  Pass(31min);
  Confirm(1, "a");
  EXPECT_EQ(Heard(), (Lines{"complete 1 a", "end 1 [a] []"}));
  EXPECT_TRUE(IsTracked(1));
  Pass(1s);
  EXPECT_FALSE(IsTracked(1));
}

TEST_F(SendTracking, ADepartureFailsThatReceiverInEverySend) {
  Send(1, {"a", "b"});
  Send(2, {"a"});
  Send(3, {"b"});
  context_.Receive(Cmd::kStudentDisconnected, "a");
  EXPECT_EQ(listener_.heard.TakeAll(4),
            (Lines{"failed 1 a -4", "failed 2 a -4", "end 2 [a] [a]", "left a -4"}));
  Confirm(1, "b");
  EXPECT_EQ(Heard(), (Lines{"complete 1 b", "end 1 [a b] [a]"}));
}

TEST_F(SendTracking, StopEndsOpenSendsWhileListenersCallBack) {
  Send(2, {"a", "b", "c"});
  Send(1, {});
  Confirm(2, "a");
  listener_.react = [&](const std::string&) {
    EXPECT_FALSE(IsTracked(2));
    EXPECT_EQ(Send(3, {"a"}), kErrorNotStarted);
  };
  context_.Stop();
  Lines heard = Heard();
  // The send to nobody ends at the stop, unless the timer came first.
  EXPECT_EQ(std::erase(heard, "end 1 [] []"), 1u);
  EXPECT_EQ(heard,
            (Lines{"complete 2 a", "failed 2 b -48", "failed 2 c -48", "end 2 [a b c] [b c]"}));

  context_.Start();
  EXPECT_EQ(Send(2, {}), 0);
  listener_.react = [](const std::string&) {};
}

TEST_F(SendTracking, AnAnswerFromInsideACallbackDoesNotEndTheSendTwice) {
  listener_.react = [&](const std::string& line) {
    if (line == "complete 1 a") context_.OnSendComplete(1, "b");
    if (line == "complete 2 a") context_.OnSendCompleteAll(2, {"x"}, {});
  };
  Send(1, {"a", "b"});
  Send(2, {"a"});
  Confirm(1, "a");
  Confirm(2, "a");
  EXPECT_EQ(Heard(), (Lines{"complete 1 a", "complete 1 b", "end 1 [a b] []", "complete 2 a",
                            "end 2 [x] []"}));
}

TEST_F(SendTracking, SendingAgainRearmsTheFormerReceivers) {
  Send(1, {"a", "b"});
  Confirm(1, "a");
  Pass(11s);
  Heard();

  EXPECT_EQ(context_.task_manager().AddSendCallback(1, {"a"}, nullptr, nullptr, 10, false),
            kErrorInvalidSessionId);
  EXPECT_EQ(Send(1, {"a", "b", "new"}), 0);
  Pass(1s);
  EXPECT_EQ(Heard(), Lines{"complete 1 a"});
  Pass(10s);
  EXPECT_EQ(Heard(), (Lines{"failed 1 b -11", "end 1 [a b] [b]"}));

  EXPECT_EQ(context_.task_manager().AddReceiver(1, "c"), 0);
  Pass(1s);
  EXPECT_EQ(Heard(), (Lines{"failed 1 b -11", "failed 1 c -11", "end 1 [a b c] [b c]"}));
}

// Ids mostly grow, but one below the newest is still known in either table.
TEST_F(SendTracking, AnIdIsKnownWhateverTheOrderOfRegistration) {
  Send(5, {"a"});
  Send(3, {"a"});
  Confirm(3, "a");
  Pass(1s);
  Send(4, {"a"});
  for (const int64_t known : {3, 4, 5}) {
    EXPECT_EQ(context_.task_manager().AddSendCallback(known, {"a"}, nullptr, nullptr, 10, false),
              kErrorInvalidSessionId)
        << known;
  }
  EXPECT_EQ(context_.task_manager().AddSendCallback(6, {"a"}, nullptr, nullptr, 10, false), 0);
}

TEST_F(SendTracking, TheSendersErrorIsReportedOnlyWithAFailure) {
  struct : TaskSendCallback {
    void OnTaskSendProgress(int64_t, const std::map<std::string, int64_t>&, int64_t) override {}
    void OnTaskSendException(int64_t, const std::string&, int, const std::string&) override {}
    void OnTaskSendComplete(int64_t, const std::string&) override {}
    void OnTaskSendCompleteAll(int64_t, const std::set<std::string>&, const std::set<std::string>&,
                               int error) override {
      errors.push_back(error);
    }
    std::vector<int> errors;
  } ends;
  for (const int64_t sid : {1, 2, 3}) {
    context_.TrackSend(sid, Cmd::kCmdV1, {"a"}, 10, &ends, nullptr);
    context_.SetSendCompleteError(sid, kErrorUnsupported);
  }
  Confirm(1, "a", kErrorTargetOffline);
  Confirm(2, "a");
  // The success has cleared the error for good.
  context_.task_manager().AddReceiver(2, "b");
  Confirm(2, "b", kErrorTargetOffline);
  Pass(11s);
  context_.Stop();
  EXPECT_EQ(ends.errors, (std::vector<int>{kErrorUnsupported, 0, 0, kErrorTimeout}));
}

TEST_F(SendTracking, TheEmptyReceiverStandsForTheMaster) {
  Lines outcomes;
  const auto send_module_cmd = [&](int64_t sid) {
    context_.TrackSend(sid, Cmd::kCmdV2, {""}, 10, nullptr, [&](const char* uid, int error) {
      outcomes.push_back(fmt::format("{} {}", uid, error));
    });
  };
  send_module_cmd(1);
  context_.Receive(Cmd::kCmdV2Confirm, "", 1);
  context_.set_master_id("boss");
  send_module_cmd(2);
  context_.Receive(Cmd::kCmdV2Confirm, "", 2, kErrorUnsupported);

  // From a module it means that the send is to be forgotten.
  send_module_cmd(3);
  context_.OnSendComplete(3, "");
  context_.Stop();
  EXPECT_EQ(outcomes, (Lines{"teacher 0", "boss -50"}));
  EXPECT_EQ(Heard(), Lines{});
}

// A servant that had no master at the send learns which one the command goes to only as it leaves.
// One that names that master by its id as well still has one receiver there.
TEST_F(SendTracking, TheEmptyReceiverTakesTheNameOfTheMasterThatTheCommandGoesTo) {
  const std::set<std::string> cases[] = {{""}, {"", "boss"}};
  int64_t sid = 0;
  for (const std::set<std::string>& receivers : cases) {
    context_.set_master_id("");
    Send(++sid, receivers);
    context_.set_master_id("boss");
    context_.task_manager().NameTheTeacher(sid);
    Confirm(sid, "");
    EXPECT_EQ(listener_.heard.TakeAll(2),
              (Lines{fmt::format("complete {} boss", sid), fmt::format("end {} [boss] []", sid)}));
  }
  context_.Stop();
  EXPECT_EQ(Heard(), Lines{});
}

TEST_F(SendTracking, FinishedSendsAreSmallAndGoAfterHalfAnHour) {
  constexpr int kSends = 5000;
  const std::string receiver = "0a1b2c3d-0a1b-0a1b-0a1b-0a1b2c3d4e5f";
  context_.master_callback().clear_master_callback();
  const size_t before = HeapBytes();
  context_.Run([&] {
    for (int sid = 1; sid <= kSends; ++sid) {
      Send(sid, {receiver});
      context_.OnSendComplete(sid, receiver);
    }
  });
  Pass(30min);
  const size_t bytes_each = (HeapBytes() - before) / kSends;
  RecordProperty("bytes_each", bytes_each);
  EXPECT_LT(bytes_each, 1024u);
  EXPECT_TRUE(IsTracked(1) && IsTracked(kSends));

  // This id's new send must not go with the age of its former one.
  context_.task_manager().RemoveSendCallback(2);
  Send(2, {});
  Pass(1ms);
  EXPECT_FALSE(IsTracked(1) || IsTracked(kSends));
  EXPECT_TRUE(IsTracked(2));
}

}  // namespace
}  // namespace kelvo::test
