#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/proto_utils.h"
#include "kelvo/config.pb.h"
#include "networking/net_protocols/congestion_calc.h"
#include "networking/net_protocols/kelvo.pb.h"
#include "networking/net_protocols/sequence_filter.h"

namespace kelvo::core {
namespace {

using namespace std::string_literals;

TEST(MessagesTest, AMissingRequiredFieldFailsQuietlyAndKeepsTheRest) {
  SelfUUIDNotify sent;
  sent.set_conn_uuid("conn");
  SelfUUIDNotify received;

  testing::internal::CaptureStderr();
  const bool parsed = ParseMessage(SerializeMessage(sent), received);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(parsed);
  EXPECT_EQ(received.conn_uuid(), "conn");
  EXPECT_FALSE(ParseMessage("", received));
}

TEST(MessagesTest, ZeroNegativeAndUnknownFieldsSurviveARelay) {
  const std::string wire =
      "\x0A\x01\xFF"                                  // uuid, not UTF-8
      "\x18\xFC\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"  // status -4
      "\x30\x00"                                      // maser false
      "\x78\x07"s;                                    // field 15, from a newer peer
  ConnectionInfo info;
  ASSERT_TRUE(ParseMessage(wire, info));
  EXPECT_EQ(info.status(), -4);
  EXPECT_TRUE(info.has_maser());
  EXPECT_EQ(SerializeMessage(info), wire);
}

TEST(OrderFilterTest, PassesEachNumberOnceAndAcknowledgesTheLastInOrder) {
  struct Step {
    uint32_t seq, pri_seq;
    bool accepted;
    uint32_t ack_seq, ack_pri_seq;
  };
  OrderFilter filter;
  EXPECT_TRUE(filter.Check(0, 0).accepted);
  EXPECT_FALSE(filter.Check(0, 0).sequenced());
  for (const Step& step : std::vector<Step>{{2, 0, false, 0, 0},
                                            {1, 0, true, 1, 0},
                                            {1, 0, false, 1, 0},
                                            {2, 1, true, 0, 1},
                                            {0, 3, false, 0, 1},
                                            {2, 0, true, 2, 0},
                                            {0, 2, true, 0, 2}}) {
    SCOPED_TRACE(testing::Message() << step.seq << "/" << step.pri_seq);
    const OrderVerdict verdict = filter.Check(step.seq, step.pri_seq);
    EXPECT_EQ(verdict.accepted, step.accepted);
    const CmdData ack = verdict.MakeAck();
    EXPECT_TRUE(ack.header().Is(OpType::kResponse, Cmd::kMsgAck));
    EXPECT_EQ(ack.header().seq(), step.ack_seq);
    EXPECT_EQ(ack.body().pri_seq(), step.ack_pri_seq);
  }
}

TEST(CongestionCalcTest, JudgesTheShareOfSlowDelaysInTheWindow) {
  struct Case {
    const char* what;
    uint32_t window;
    int percentage;
    std::vector<int> delays;
    bool congested;
  };
  for (const Case& c : std::vector<Case>{
           {"one sample", 10, 50, {900}, false},
           {"two slow", 10, 50, {201, 201}, true},
           {"at the threshold", 10, 50, {200, 200}, false},
           {"at the share", 10, 50, {900, 1}, false},
           {"slow ones pushed out", 3, 50, {900, 900, 900, 1, 1}, false},
           {"fast ones pushed out", 3, 50, {1, 1, 1, 900, 900}, true},
           {"window of 0", 0, 50, {900, 900}, false},
           {"100 percent", 10, 100, {900, 900}, false},
           {"negative share", 10, -1, {1, 1}, true},
       }) {
    RemoteConfig config;
    config.set_congestion_window(c.window);
    config.set_congestion_percentage(c.percentage);
    CongestionCalc calc(config);
    for (const int delay : c.delays) calc.AddTime(std::chrono::milliseconds(delay));
    EXPECT_EQ(calc.IsCongestion(), c.congested) << c.what;
  }
}

}  // namespace
}  // namespace kelvo::core
