#include <gmock/gmock.h>

#include "support/nat_network.h"
#include "support/node.h"
#include "support/relay/relay_platform.h"
#include "system/recording_module.h"

namespace kelvo::test {
namespace {

constexpr size_t kMasterAndServant = 2;

// A servant behind a home router, which joins through the relay on the internet's server.
class LeavingTheRelayTest : public testing::Test {
 protected:
  // The servant learns of `direct_connect` from the master alone.
  void Join(Host& school, bool direct_connect) {
    master_.emplace(school, Config(direct_connect));
    master_->address();
    master_->api().SetWanId("room");
    ASSERT_EQ(master_->turn_results.TakeAll(2).size(), 2u);
    servant_.emplace(network_.right().host(), Config(false));
    servant_->api().ServantConnect("TURNID:room", "pupil");
    ASSERT_EQ(servant_->available.Take(), (Report{master_->id(), kKelvoConnectionTurn}));
  }

  void ExpectToMoveOffTheRelay() {
    ASSERT_EQ(servant_->updated.Take(), (Report{master_->id(), kKelvoConnectionDirect}));
    EXPECT_EQ(master_->moves.Take(), (Report{servant_->id(), kKelvoConnectionDirect}));
  }

  void ExpectToDoWithoutTheRelay() {
    network_.server().DropIncoming();

    const std::string data(1 << 20, 'x');
    EXPECT_TRUE(servant_->Confirmed(servant_->Send({master_->id()}, data)));
    EXPECT_TRUE(master_->commands.Take().value().data == data);
    EXPECT_TRUE(master_->Confirmed(master_->Send({servant_->id()}, data)));
    EXPECT_TRUE(servant_->commands.Take().value().data == data);
    EXPECT_EQ(servant_->closed.size() + master_->departures.size(), 0u);
    network_.server().Heal();
  }

  // The stream connection moves by itself, and perhaps a little later. Until it is established
  // anew, a stream goes by the servant's connection, which drops the streams that come while it is
  // between two links; so the stream is sent only once that connection has moved.
  void ExpectStreamsToLeaveTheRelay() {
    RecordingModule::LoadInto(*master_, at_master_);
    RecordingModule& sender = RecordingModule::LoadInto(*servant_, at_servant_);
    ASSERT_TRUE(
        WaitUntil([&] { return platform_.stream_relay.logins.size() == kMasterAndServant; }));
    ASSERT_TRUE(WaitUntil([&] { return LinksToTheRelays() == 0; }));
    sender.SendStream("", "frame", /*at_once=*/false);
    EXPECT_EQ(at_master_.streams.Take().value().data, "frame");
  }

  // Once joined.
  MasterNode& master() { return *master_; }
  ServantNode& servant() { return *servant_; }

  TrustedAuthority authority_;
  NatNetwork network_;

 private:
  std::string Config(bool direct_connect) const {
    // A loaded machine may need longer than the default for a request.
    return platform_.Config(R"(,"nat_stun_server_addr":")" + network_.coturn().address() + '"')
        .replace(0, 1,
                 R"({"remote_config":{"connect_timeout":20,"direct_connect":)" +
                     std::string(direct_connect ? "true" : "false") + "},");
  }

  size_t LinksToTheRelays() {
    const std::string links =
        servant_->host().Shell("ss -Htn state established dst " + network_.server().ip());
    return std::ranges::count(links, '\n');
  }

  RelayPlatform platform_ = network_.server().Run([this] {
    return RelayPlatform(authority_.Issue({network_.server().ip()}), network_.server().ip());
  });
  ModuleEvents at_master_;
  ModuleEvents at_servant_;
  std::optional<MasterNode> master_;
  std::optional<ServantNode> servant_;
};

TEST_F(LeavingTheRelayTest, ServantPunchesThroughBothRouters) {
  ASSERT_NO_FATAL_FAILURE(Join(network_.left().host(), /*direct_connect=*/true));
  ASSERT_NO_FATAL_FAILURE(ExpectToMoveOffTheRelay());
  ExpectStreamsToLeaveTheRelay();
  ExpectToDoWithoutTheRelay();
}

// A command that a punched link took, but that is still unconfirmed when the link falls back to the
// relay, is too large for the relay: it ends as not delivered, and those behind it arrive, once.
TEST_F(LeavingTheRelayTest, CommandTooLargeForTheRelayEndsAsNotDeliveredWhenTheLinkFallsBack) {
  ASSERT_NO_FATAL_FAILURE(Join(network_.left().host(), /*direct_connect=*/true));
  ASSERT_NO_FATAL_FAILURE(ExpectToMoveOffTheRelay());
  network_.BlockDirectPath();
  const std::string to = master().id();
  const int64_t large = servant().Send({to}, std::string(2'000'000, 'x'));
  ASSERT_GT(large, 0);
  const int64_t behind = servant().Send({to}, "behind");

  EXPECT_EQ(servant().updated.Take(60s), (Report{to, kKelvoConnectionTurn}));
  EXPECT_EQ(servant().outcomes.TakeIf([&](const Outcome& o) { return o.sid == large; }),
            (Outcome{large, to, kErrorSendRefused}));
  EXPECT_TRUE(servant().Confirmed(behind));
  EXPECT_EQ(master().commands.Take().value().data, "behind");
  EXPECT_FALSE(master().commands.Take(1s));
  EXPECT_EQ(servant().closed.size() + master().departures.size(), 0u);
}

TEST_F(LeavingTheRelayTest, ServantDialsAMasterThatItCanReach) {
  ASSERT_NO_FATAL_FAILURE(
      Join(network_.internet().AddHost("198.51.100.20/24"), /*direct_connect=*/false));
  ASSERT_NO_FATAL_FAILURE(ExpectToMoveOffTheRelay());
  ExpectStreamsToLeaveTheRelay();
  ExpectToDoWithoutTheRelay();
}

}  // namespace
}  // namespace kelvo::test
