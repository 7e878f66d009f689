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
