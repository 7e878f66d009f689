// A relay can announce servants to the master that never join, as any device on the network can
// open links to it. Those links must wait at the door as direct ones do, and give back what they
// held when they end.
#include <gmock/gmock.h>

#include "support/node.h"
#include "support/plain_peer.h"
#include "support/relay/relay_platform.h"
#include "support/resources.h"

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// The master's, for a link from its announcement to its joining, and for how many may wait.
constexpr Duration kJoinDeadline = 20s;
constexpr size_t kMayWait = 1024;
// What it takes the master to close a link once it is due, sanitizers and all.
constexpr Duration kCloseSlack = 1s;
// What a join may take on a loaded machine, from the relay to the master's host.
constexpr Duration kJoinTakes = 3s;
// Far above the keys that the relay gives its own servants.
constexpr int64_t kFirstKey = 1'000'000;
// The most that a master takes in one package from a relayed servant.
constexpr uint32_t kLargestBody = 1'024'000;

std::string Announce(int64_t first, size_t count) {
  std::string frames;
  for (size_t i = 0; i < count; ++i) {
    frames += wire::ServantAdded(first + static_cast<int64_t>(i), "203.0.113.9", 4000);
  }
  return frames;
}

std::string UuidOf(int64_t key) { return "u_behind_the_relay_" + std::to_string(key); }

class RelayedDoorTest : public testing::Test {
 protected:
  void SetUp() override {
    master_.api().SetWanId("room");
    const Report accepted{"room", kErrorNone};
    ASSERT_THAT(master_.turn_results.TakeAll(2), ElementsAre(accepted, accepted));
    servant_.Join("TURNID:room");
    ExpectUndisturbedServant();
  }

  void ExpectUndisturbedServant() {
    EXPECT_TRUE(servant_.Confirmed(servant_.Send({master_.id()}, "hello")));
    EXPECT_TRUE(master_.Confirmed(master_.Send({servant_.id()}, "hello")));
    EXPECT_EQ(servant_.closed.size() + master_.departures.size(), 0u);
  }

  // Sends the connect request of a peer of its own on the relayed link `key`, and tells whether the
  // master's host hears that it joined.
  bool Joins(int64_t key, Duration patience = 5s) {
    const std::string uuid = UuidOf(key);
    const std::string request = PlainPeer(wan_.home, uuid).ConnectRequest();
    relay_.SendToMasters(wire::ServantData(
        key, wire::Frame{wire::kRequest, kConnectRequest, wire::Field(kMsg, request)}.bytes()));
    return master_.arrivals.TakeIf([&](const Participant& p) { return p.uuid == uuid; }, patience)
        .has_value();
  }

  Wan wan_;
  Relay& relay_ = wan_.platform.signal_relay;
  const std::string config_ = wan_.platform.Config();
  MasterNode master_{wan_.school, config_};
  ServantNode servant_{wan_.home, config_};
};

TEST_F(RelayedDoorTest, RelayedLinksThatNeverJoinAreBoundedInNumberAndClosedAtTheDeadline) {
  constexpr size_t kBeyond = 6;
  const Stopwatch announced;
  relay_.SendToMasters(Announce(kFirstKey, kMayWait + kBeyond));
  const auto key = [](size_t i) { return kFirstKey + static_cast<int64_t>(i); };

  EXPECT_TRUE(Joins(key(kMayWait + kBeyond - 1))) << "the newest waits";
  for (size_t i = 0; i < kBeyond; ++i) EXPECT_FALSE(Joins(key(i), 500ms)) << "shed: " << i;
  std::this_thread::sleep_for(kJoinDeadline - kJoinTakes - announced.elapsed());
  // Well clear of the oldest, since a servant's own links may be waiting to join as well.
  constexpr size_t kMidway = kMayWait / 2;
  EXPECT_TRUE(Joins(key(kMidway))) << "waits until its deadline";
  std::this_thread::sleep_for(kJoinDeadline + kCloseSlack - announced.elapsed());
  EXPECT_FALSE(Joins(key(kMidway + 1))) << "closed at its deadline";
  ExpectUndisturbedServant();
}

TEST_F(RelayedDoorTest, WhatRelayedLinksHeldBeforeJoiningIsGivenBackWhenTheyEnd) {
  constexpr size_t kLinks = 200;
  constexpr size_t kPart = 256 * 1024;
  const size_t before = AllocatedBytes();
  const Stopwatch announced;
  relay_.SendToMasters(Announce(kFirstKey, kLinks));
  // Each a package that is never finished, which the master holds as far as it came.
  const std::string part =
      wire::HeaderBytes(wire::kRequest, kConnectRequest, kLargestBody) + std::string(kPart, 'x');
  for (size_t i = 0; i < kLinks; ++i) {
    relay_.SendToMasters(wire::ServantData(kFirstKey + static_cast<int64_t>(i), part));
  }
  const size_t held = kLinks * kPart;
  EXPECT_TRUE(WaitUntil([&] { return AllocatedBytes() > before + held * 9 / 10; }, 10s))
      << (AllocatedBytes() - before) / 1024 << " KiB";

  std::this_thread::sleep_for(kJoinDeadline + kCloseSlack - announced.elapsed());
  EXPECT_TRUE(WaitUntil([&] { return AllocatedBytes() < before + held / 10; }, 5s))
      << (AllocatedBytes() - before) / 1024 << " KiB still held";
  EXPECT_FALSE(Joins(kFirstKey)) << "its link is gone";
  ExpectUndisturbedServant();
}

}  // namespace
}  // namespace kelvo::test
