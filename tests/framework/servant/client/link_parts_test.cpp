#include <gtest/gtest.h>

#include "framework/servant/client/clock_offset_filter.h"
#include "framework/servant/client/heartbeat.h"
#include "framework/servant/client/probe_race.h"
#include "kelvo/config.pb.h"

namespace kelvo::core {
namespace {

using namespace std::chrono_literals;
using Due = Heartbeat::Due;

// Just after boot, where "never" must not read as "a moment ago".
constexpr zemba::TimePoint kStart{1ms};

TEST(HeartbeatTest, BeatsOncePerIntervalAndCountsAMissForEachWithoutAnswer) {
  Heartbeat heartbeat{RemoteConfig()};
  ASSERT_EQ(heartbeat.Check(kStart), Due::kBeat);
  heartbeat.MakeBeat(kStart);
  heartbeat.AcknowledgeLast(kStart + 40ms);
  EXPECT_EQ(heartbeat.delay(), 40ms);
  EXPECT_EQ(heartbeat.Check(kStart + 3s), Due::kNothing);
  EXPECT_EQ(heartbeat.Check(kStart + 3999ms), Due::kNothing) << "checked less than a second ago";
  ASSERT_EQ(heartbeat.Check(kStart + 4s), Due::kBeat);
  heartbeat.MakeBeat(kStart + 4s);

  std::vector<int> missed_at;
  for (int second = 5; !heartbeat.TimedOut(); ++second) {
    const Due due = heartbeat.Check(kStart + std::chrono::seconds(second));
    ASSERT_NE(due, Due::kBeat);
    if (due == Due::kMiss) missed_at.push_back(second);
  }
  EXPECT_EQ(missed_at, (std::vector{8, 11, 14, 17}));

  heartbeat.StartAfresh();
  EXPECT_EQ(heartbeat.Check(kStart + 18s), Due::kBeat);
}

TEST(HeartbeatTest, CapsWhatTheMasterConfigures) {
  RemoteConfig config;
  config.set_heartbeat_interval(30);
  config.set_heartbeat_timeout(100);
  EXPECT_EQ(Heartbeat(config).patience(), 10s * 15);
}

TEST(ClockOffsetFilterTest, TrustsTheFastestAnswerUntilAClockJumps) {
  ClockOffsetFilter filter(nullptr);
  const auto offer = [&](std::chrono::milliseconds round_trip, uint64_t master_ms) {
    return filter.Offer({round_trip, master_ms, /*local_ms=*/1000});
  };
  EXPECT_EQ(offer(2000ms, 1000), std::nullopt);
  EXPECT_EQ(offer(100ms, 950), 0) << "the first sample counts, also when it changes nothing";
  EXPECT_EQ(offer(100ms, 1450), std::nullopt);
  EXPECT_EQ(offer(100ms, 1451), 501);
  EXPECT_EQ(offer(98ms, 1451), 500);
  EXPECT_EQ(offer(0ms, UINT64_MAX), std::nullopt);
}

TEST(RankAddressesTest, PutsTheOwnSubnetFirstAndRelaysAtEitherEnd) {
  const std::vector<SocketUtils::IpAddress> addresses = {
      {kChannelTurn, "relay", 1},    {kChannelTcp, "10.0.9.1", 1}, {kChannelRudp, "10.0.1.8", 1},
      {kChannelTcp, "10.0.1.20", 1}, {kChannelRudpNat, "nat", 1},  {kChannelTcp, "10.0.8.1", 1},
  };
  const auto order = [&](bool relay_first) {
    std::string ips;
    for (const auto& address : RankAddresses(addresses, {"10.0.1.5"}, relay_first)) {
      ips += address.ip() + " ";
    }
    return ips;
  };
  EXPECT_EQ(order(false), "10.0.1.20 10.0.9.1 10.0.8.1 relay ");
  EXPECT_EQ(order(true), "relay 10.0.1.20 10.0.9.1 10.0.8.1 ");
}

}  // namespace
}  // namespace kelvo::core
