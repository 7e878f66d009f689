#include "kelvo/ping.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "framework/master/server/udp_echoer.h"
#include "support/network.h"
#include "support/resources.h"
#include "support/waiting.h"

namespace kelvo::test {
namespace {

class Ping : public ::testing::Test {
 protected:
  bool PingFrom(const Host& host, int count, const std::string& target) {
    return host.Run([&] { return core::ping(count, target, result_); });
  }

  Lan lan_;
  Host& here_ = lan_.AddHost("10.7.0.1/24");
  Host& there_ = lan_.AddHost("10.7.0.2/24");
  core::_tag_PingRetInfo result_{.loss = -1};
};

TEST_F(Ping, CountsTheAttemptsThatGetNoReply) {
  there_.DropIncoming("icmp type echo-request numgen inc mod 2 == 0");
  ASSERT_TRUE(PingFrom(here_, 4, there_.ip()));
  EXPECT_FLOAT_EQ(result_.loss, 50);
  EXPECT_LE(result_.minimum, result_.maximum);
}

TEST_F(Ping, OtherPacketsOfTheTargetNeitherAnswerNorProlongAnAttempt) {
  there_.DropIncoming("icmp type echo-request");
  const std::jthread noise([&](std::stop_token stop) {
    core::_tag_PingRetInfo ignored;
    for (; !stop.stop_requested(); std::this_thread::sleep_for(100ms)) {
      there_.Run([&] { core::ping(1, here_.ip(), ignored); });
    }
  });
  const Stopwatch watch;
  ASSERT_TRUE(PingFrom(here_, 1, there_.ip()));
  // The noise arrives ten times within the second that the attempt waits, and must not renew it.
  EXPECT_LT(watch.elapsed(), 1500ms);
  EXPECT_FLOAT_EQ(result_.loss, 100);
  EXPECT_EQ(result_.minimum, 0u);
}

TEST_F(Ping, FailsCleanlyWithoutARouteOrTheRight) {
  EXPECT_FALSE(PingFrom(here_, 1, "192.0.2.1"));
  std::thread([&] {
    // Capabilities belong to threads, so the rest of the test keeps its own.
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(syscall(SYS_capset, &header, none), 0);
    EXPECT_FALSE(core::ping(1, "127.0.0.1", result_));
  }).join();
  EXPECT_FLOAT_EQ(result_.loss, -1);
}

TEST(UdpEchoer, RunsOneRoleAtATime) {
  core::UdpEchoer echoer;
  echoer.StartClient();
  const size_t running = ThreadCount();
  echoer.StartServer();
  EXPECT_EQ(ThreadCount(), running);
  echoer.Stop();
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == running - 1; }));
}

}  // namespace
}  // namespace kelvo::test
