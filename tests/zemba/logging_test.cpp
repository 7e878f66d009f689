#include <gmock/gmock.h>

#include "common/commands.h"
#include "common/logger.h"
#include "kelvo/zemba/executor.h"
#include "support/scratch_dir.h"
#include "zemba/object.h"

namespace kelvo::core {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;
using zemba::logger::Logger;

class LoggingTest : public testing::Test {
 protected:
  LoggingTest() { logger_->Start((folder_ / "logs").c_str()); }

  std::string Written() const { return folder_.Read(std::string("logs/") + Logger::kFileName); }

  test::ScratchDir folder_;
  LoggerPtr logger_ = std::make_shared<Logger>();
};

TEST_F(LoggingTest, FormatsEveryKindOfArgumentAfterFileAndLine) {
  const zemba::Object<LoggingTest> object("name", this);
  KELVO_LOG(logger_, kLogInfo, "{} {} {:x} {} {} {}", true, uint8_t{7}, 255, Cmd::kMsgAck,
            std::error_code(2, std::system_category()), object);
  EXPECT_THAT(Written(), ContainsRegex("kelvo \\[logging_test.cpp:[0-9]+\\] true 7 ff 21 system:2 "
                                       ".*LoggingTest.*_name_[0-9]+\n"));
}

TEST_F(LoggingTest, BadFormatsAndThrowingArgumentsNeverEscape) {
  KELVO_LOG(logger_, kLogInfo, "few {} {}", 1);
  KELVO_LOG(logger_, kLogInfo, "null {}", static_cast<const char*>(nullptr));
  EXPECT_THAT(Written(), HasSubstr("[{}:{}] few {} {}, fmt exception "));
  EXPECT_THAT(Written(), HasSubstr("[{}:{}] null {}, fmt exception "));

  testing::internal::CaptureStdout();
  KELVO_LOG(logger_, kLogInfo, "lost {}", []() -> int { throw std::runtime_error("why"); }());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "logexception why,lost {}\n");
}

TEST_F(LoggingTest, DroppedLinesCostNoEvaluation) {
  int evaluated = 0;
  logger_->SetLogLevel(kLogWarning);
  KELVO_LOG(logger_, kLogInfo, "below {}", ++evaluated);
  KELVO_LOG(LoggerPtr(), kLogError, "nowhere {}", ++evaluated);
  logger_->Stop();
  KELVO_LOG(logger_, kLogError, "stopped {}", ++evaluated);
  EXPECT_EQ(evaluated, 0);
  EXPECT_EQ(Written(), "");
}

TEST_F(LoggingTest, KitLinesReachTheLoggerWithoutKeepingItAlive) {
  RouteKitLogTo(logger_);
  zemba::FixedThreadPoolExecutor executor(true);
  executor.set_name("worker");
  executor.Start(1);
  executor.Submit([] {});
  executor.Stop(true);
  EXPECT_THAT(Written(), HasSubstr("OnThreadBegin, thread name =  worker  thread index =  0\n"));
  EXPECT_THAT(Written(), Not(HasSubstr("OnTaskBegin")));

  const std::weak_ptr<Logger> weak = std::exchange(logger_, nullptr);
  EXPECT_TRUE(weak.expired());
  zemba::ZembaLogPrint(kLogBanner, "after the logger");
}

}  // namespace
}  // namespace kelvo::core
