#include "networking/net_discovery/protolib_log/protolib_logger.h"

#include <gmock/gmock.h>

#include "networking/net_discovery/protolib_log/proto_debug.h"
#include "support/scratch_dir.h"
#include "support/waiting.h"

namespace kelvo::core {
namespace {

using namespace test;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

class ProtolibLoggerTest : public testing::Test {
 protected:
  std::string FileName() const {
    const std::filesystem::directory_iterator first(folder_.path());
    return first == end(first) ? "none" : first->path().filename();
  }
  std::string Written() const { return folder_.Read(FileName()); }

  ScratchDir folder_;
  ProtolibLogger sink_;
};

TEST_F(ProtolibLoggerTest, HoldsABoundedAmountOfLinesUntilALocationIsSet) {
  sink_.LogAsync("first\n");
  for (int i = 0; i < 4000; ++i) sink_.LogAsync(std::string(1000, 'x') + "\n");
  sink_.SetLogFilePathAndName(folder_.path(), "proto");
  sink_.SetLogFilePathAndName("/elsewhere", "other");
  sink_.Stop();
  sink_.LogAsync("late\n");

  EXPECT_THAT(FileName(), ContainsRegex("^proto-[0-9-]{10}_[0-9-]{5}\\.[0-9]+\\.log$"));
  const std::string text = Written();
  EXPECT_LT(text.size(), ProtolibLogger::kMaxQueuedBytes + 2000);
  EXPECT_THAT(text.substr(0, 60), ContainsRegex("\\[pid:.{5,}\\]\\[tid:.{5,}\\] first\n"));
  EXPECT_THAT(text.substr(text.size() - 200), ContainsRegex("log start.*log end =+\n$"));
}

TEST_F(ProtolibLoggerTest, OpensANewFileWhenItsOwnIsRemoved) {
  sink_.SetLogFilePathAndName(folder_.path(), "proto");
  ASSERT_TRUE(WaitUntil([&] { return !Written().empty(); }));
  std::filesystem::remove(folder_ / FileName());
  sink_.LogAsync("after\n");
  sink_.Stop();
  EXPECT_THAT(Written(), HasSubstr("after\n"));

  sink_.LogSync("direct", "now\n");
  EXPECT_THAT(folder_.Read("direct.log"), HasSubstr("] now\n"));
}

TEST_F(ProtolibLoggerTest, TruncatesMilliseconds) {
  const auto time = std::chrono::system_clock::time_point(86400s + 7s + 999'600us);
  EXPECT_THAT(ProtolibLogger::LinePrefix(time), HasSubstr(":07.999[pid:"));
}

TEST_F(ProtolibLoggerTest, DebugOutputIsLabelledAndFilteredByLevel) {
  SetDebugLogName(folder_.path(), "proto");
  PLOG(PL_ERROR, "code %d\n", 7);
  PLOG(PL_WARN, "quiet\n");
  PLOG(PL_ALWAYS, "bare\n");
  SetDebugLogFunction([](const char*) {});
  PLOG(PL_FATAL, "quiet\n");
  SetDebugLogFunction(nullptr);
  CloseDebugLog();
  EXPECT_THAT(Written(), ContainsRegex("\\] Error: code 7\n.*\\] bare\n"));
  EXPECT_THAT(Written(), Not(HasSubstr("quiet")));
}

}  // namespace
}  // namespace kelvo::core
