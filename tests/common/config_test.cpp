#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "common/config_json.h"
#include "common/config_values.h"
#include "common/utils.h"
#include "kelvo/config_manager.h"
#include "kelvo/zemba/logger.h"
#include "support/scratch_dir.h"

namespace kelvo::core {
namespace {

using namespace std::chrono_literals;

class ConfigTest : public testing::Test {
 protected:
  ConfigTest() {
    logger_->Start(dir_.path().c_str());
    config_.set_logger(logger_);
  }
  ~ConfigTest() override {
    unsetenv("KELVO_CONFIG_FILE");
    unsetenv("XDG_CONFIG_HOME");
  }

  std::string Log() const { return dir_.Read(zemba::logger::Logger::kFileName); }

  test::ScratchDir dir_;
  LoggerPtr logger_ = std::make_shared<zemba::logger::Logger>();
  ConfigManager config_;
};

TEST_F(ConfigTest, AMergeOverridesOnlyWhatItNames) {
  ASSERT_TRUE(config_.MergeConfigFromStr(R"({
      "lan_config": {"teacher_id": "anna", "teacher_port": 5000},
      "remote_config": {"multicast_config": {"pkg_size": 900}}})"));
  ASSERT_TRUE(config_.MergeConfigFromStr(R"({
      "lan_config": {"teacher_port": 0, "ssdp_enable": false},
      "remote_config": {"multicast_config": {"pkg_count": 3}}})"));

  EXPECT_EQ(config_.lan().teacher_id(), "anna");
  EXPECT_EQ(config_.lan().teacher_port(), 0u);
  EXPECT_FALSE(config_.lan().ssdp_enable());
  EXPECT_EQ(config_.lan().broadcast_port(), 21000u);
  EXPECT_EQ(config_.remote().multicast_config().pkg_size(), 900u);
  EXPECT_EQ(config_.remote().multicast_config().pkg_count(), 3u);
}

TEST_F(ConfigTest, ABadTextChangesNothingAndIsLocatedWithoutItsValues) {
  const std::string good = R"({"lan_config": {"teacher_id": "s3cret"}, )";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {good + R"("wan_config": {"jwtToken": "s3cret"}})", "unknown key wan_config.jwtToken"},
      {good + R"("wanConfig": {}})", "unknown key wanConfig"},
      {good + R"("wan_config": {"region": "s3cret"}})", "value for wan_config.region"},
      {good + R"("wan_config": {"jwt_token": ["s3cret"]}})", "value for wan_config.jwt_token"},
      {good + R"("wan_config": "s3cret"})", "value for wan_config\n"},
      {R"({"lan_config": {"rudp_port": -1}})", "value for lan_config.rudp_port"},
      {R"({"wan_config": {"jwt_token": s3cret}})", "at offset 29"},
      {R"(["s3cret"])", "not a JSON object"},
      {"", "at offset 0"},
  };
  for (const auto& [text, where] : cases) {
    EXPECT_FALSE(config_.MergeConfigFromStr(text)) << text;
    EXPECT_NE(Log().find(where), std::string::npos) << where << " is not in\n" << Log();
  }
  EXPECT_EQ(config_.Snapshot().ByteSizeLong(), 0u);
  EXPECT_EQ(Log().find("s3cret"), std::string::npos);
}

TEST_F(ConfigTest, TheDumpMasksBothTokens) {
  ASSERT_TRUE(config_.MergeConfigFromStr(R"({"wan_config":
      {"wan_id": "room", "jwt_token": "s3cret1", "entitlement_token": "s3cret2"}})"));

  const std::string dump = pb2json(config_.Snapshot());
  EXPECT_NE(dump.find(R"("wan_id": "room")"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("s3cret"), std::string::npos) << dump;
  EXPECT_EQ(config_.wan().jwt_token(), "s3cret1");
}

TEST_F(ConfigTest, TheNamedFileWinsOverTheUsersAndIsMergedIn) {
  config_.Lock()->mutable_wan_config()->set_wan_id("kept");
  unsetenv("KELVO_CONFIG_FILE");
  setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  EXPECT_FALSE(config_.LoadConfigFromFile());

  dir_.Write("kelvo/config.json", R"({"lan_config": {"teacher_id": "user"}})");
  EXPECT_TRUE(config_.LoadConfigFromFile());
  EXPECT_EQ(config_.lan().teacher_id(), "user");

  setenv("KELVO_CONFIG_FILE", dir_.path().c_str(), 1);
  EXPECT_FALSE(config_.LoadConfigFromFile()) << "a folder is no file";
  setenv("KELVO_CONFIG_FILE", (dir_ / "named.json").c_str(), 1);
  dir_.Write("named.json", "\xEF\xBB\xBF{\"lan_config\": {\"teacher_id\": \"named\"}}");
  EXPECT_TRUE(config_.LoadConfigFromFile());
  EXPECT_EQ(config_.lan().teacher_id(), "named");
  EXPECT_EQ(config_.wan().wan_id(), "kept");
}

TEST_F(ConfigTest, TheLockIsReentrantAndHoldsOtherThreadsOut) {
  Config* live = config_.GetConfigWithLock();
  auto seen = std::async(std::launch::async, [&] { return config_.wan().wan_id(); });
  EXPECT_EQ(seen.wait_for(30ms), std::future_status::timeout);
  EXPECT_TRUE(config_.MergeConfigFromStr(R"({"wan_config": {"wan_id": "room"}})"));
  EXPECT_EQ(live->wan_config().wan_id(), "room");
  config_.Unlock();
  EXPECT_EQ(seen.get(), "room");
}

TEST_F(ConfigTest, TheRegionPicksServiceAndStunServer) {
  ASSERT_TRUE(config_.MergeConfigFromStr(R"({"wan_config": {
      "turn_url_12": "https://twelve", "turn_url_default": "https://any",
      "nat_stun_server_addr": "any:1", "region_nat_stun_server_addrs": {"12": "twelve:1"}}})"));
  const auto in_region = [&](int region) {
    config_.Lock()->mutable_wan_config()->set_region(region);
    return GetRegionUrl(config_.Snapshot()) + " " + config_.GetRegionNatStunServerAddr();
  };
  EXPECT_EQ(in_region(12), "https://twelve twelve:1");
  EXPECT_EQ(in_region(11), "https://any any:1");
  EXPECT_EQ(in_region(25), " any:1");
}

// A session must work with no configuration at all, so every value it needs has a default.
TEST(ConfigDefaultsTest, ASessionNeedsNoConfiguration) {
  const Config none;
  const LanConfig& lan = none.lan_config();
  const WanConfig& wan = none.wan_config();
  const RemoteConfig& remote = none.remote_config();
  const MulticastConfig& multicast = remote.multicast_config();
  struct Number {
    const char* name;
    int64_t value;
    int64_t expected;
  };
  for (const auto& [name, value, expected] : std::vector<Number>{
           {"broadcast_port", lan.broadcast_port(), 21000},
           {"teacher_port", lan.teacher_port(), 22000},
           {"rudp_port", lan.rudp_port(), 24000},
           {"local_port_base", lan.local_port_base(), 26000},
           {"listen_attempts", lan.listen_attempts(), 1000},
           {"heartbeat_interval", lan.heartbeat_interval(), 3},
           {"heartbeat_timeout", lan.heartbeat_timeout(), 3},
           {"inactivity_count", lan.inactivity_count(), 8},
           {"relay_heartbeat_interval", wan.relay_heartbeat_interval(), 3},
           {"relay_heartbeat_timeout", wan.relay_heartbeat_timeout(), 3},
           {"relay_inactivity_count", wan.relay_inactivity_count(), 15},
           {"remote heartbeat_interval", remote.heartbeat_interval(), 3},
           {"remote heartbeat_timeout", remote.heartbeat_timeout(), 3},
           {"connect_timeout", remote.connect_timeout(), 5},
           {"retry_attempts", remote.retry_attempts(), 3},
           {"retry_delay_ms", remote.retry_delay_ms(), 500},
           {"congestion_window", remote.congestion_window(), 10},
           {"congestion_threshold_ms", remote.congestion_threshold_ms(), 200},
           {"congestion_percentage", remote.congestion_percentage(), 50},
           {"multicast_port", multicast.multicast_port(), 28000},
           {"unicast_port_base", multicast.unicast_port_base(), 28100},
           {"pkg_size", multicast.pkg_size(), 1400},
           {"pkg_count", multicast.pkg_count(), 64},
           {"concurrent_data_tasks", multicast.concurrent_data_tasks(), 1},
       }) {
    EXPECT_EQ(value, expected) << name;
  }

  EXPECT_TRUE(lan.announce_enable() && lan.broadcast_enable() && lan.ssdp_enable() &&
              lan.multicast_enable() && wan.prefer_tls());
  EXPECT_FALSE(lan.broadcast_relay_enable() || lan.relay_first() || remote.direct_connect() ||
               wan.delturn_v1_fallback() || wan.restart_turn_on_info_update());
  for (const std::string& empty :
       {lan.teacher_id(), lan.fixed_appid(), wan.wan_id(), wan.turn_url_default(), wan.jwt_token(),
        wan.entitlement_token(), wan.nat_stun_server_addr()}) {
    EXPECT_EQ(empty, "");
  }
  // The master forgets a silent servant only after the servant has had time to redial.
  EXPECT_GE(lan.inactivity_count(), lan.heartbeat_timeout() + 4);
  EXPECT_GE(wan.relay_inactivity_count(), wan.relay_heartbeat_timeout() + 4);
}

TEST(ConfigValuesTest, UnusableValuesFallBack) {
  RemoteConfig remote;
  for (const auto& [configured, used] : {std::pair(1, 1s), {0, 5s}, {-3, 5s}}) {
    remote.set_connect_timeout(configured);
    EXPECT_EQ(ConnectTimeout(remote), used);
  }
  LanConfig lan;
  lan.set_fixed_appid("");
  EXPECT_EQ(TurnAppId(lan), "21000");
  lan.set_fixed_appid("school");
  EXPECT_EQ(TurnAppId(lan), "school");
}

TEST(ConfigValuesTest, RetriesDoubleTheirPauseAndAlwaysEnd) {
  Config config;
  EXPECT_EQ(Utils::RetryFactor(config, 1).next_delay, 500ms);
  EXPECT_EQ(Utils::RetryFactor(config, 2).next_delay, 1000ms);
  EXPECT_TRUE(Utils::RetryFactor(config, 2).retry);
  EXPECT_FALSE(Utils::RetryFactor(config, 3).retry);

  config.mutable_remote_config()->set_retry_attempts(UINT32_MAX);
  EXPECT_EQ(Utils::RetryFactor(config, 99).next_delay, 30s);
  EXPECT_FALSE(Utils::RetryFactor(config, 100).retry);
}

}  // namespace
}  // namespace kelvo::core
