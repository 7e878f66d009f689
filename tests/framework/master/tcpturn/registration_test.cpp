#include <gmock/gmock.h>

#include "framework/master/tcpturn/allocation_reply.h"
#include "framework/master/tcpturn/request_turn_srver.h"
#include "kelvo/config_manager.h"
#include "kelvo/errors.h"
#include "recording_turn_host.h"
#include "support/host_name.h"
#include "support/manual_clock.h"
#include "support/relay/relay_platform.h"

namespace kelvo::test {
namespace {

using core::TurnsrvInfo;
using testing::AllOf;
using testing::ElementsAre;
using testing::Ge;
using testing::Key;
using testing::Le;
using testing::Pair;
using testing::UnorderedElementsAre;
using Result = RecordingTurnHost::Result;

const std::string kAllocate = "/v2/reqturn";
const std::string kRelease = "/v2/delturn";
// Long enough for a pass to have seen the clock.
constexpr Duration kOnePass = 1300ms;

TEST(AllocationReplyTest, JudgesTheShapeBeforeTheErrcode) {
  const std::pair<const char*, int> cases[] = {
      {"[]", -1},
      {R"({"errcode":"0"})", -2},
      {R"({"errcode":7})", -3},
      {R"({"errcode":7,"addrs":[]})", -4},
      {R"({"errcode":7,"addrs":[],"signal_addrs":[]})", 7},
      {R"({"errcode":0,"addrs":[{}],"signal_addrs":[1]})", -5},
      {R"({"errcode":0,"addrs":[],"signal_addrs":[{}]})", -6},
  };
  for (const auto& [json, result] : cases) {
    std::vector<TurnsrvInfo> relays;
    EXPECT_EQ(core::ParseTurnsrvInfoV2(json, {}, relays, nullptr), result) << json;
  }
}

TEST(AllocationReplyTest, PrefersTlsAndAllowsAPlainAddressForStreamsOnly) {
  const auto relays_of = [](const std::string& entry, const std::string& more) {
    std::vector<TurnsrvInfo> relays;
    core::ParseTurnsrvInfoV2(
        R"({"errcode":0,"addrs":[3,)" + entry + R"(],"signal_addrs":[)" + entry + "]" + more + "}",
        {.turnid = "own", .uuid = "me"}, relays, nullptr);
    return relays;
  };
  EXPECT_THAT(relays_of(R"({"addr":"a:1","srvtype":"2"})", ""),
              ElementsAre(TurnsrvInfo{1, "own", "me", "", "", false},
                          TurnsrvInfo{1, "own", "me", "a", "1", false}));
  const TurnsrvInfo secure{2, "given", "me", "b", "2", true};
  EXPECT_THAT(relays_of(R"({"addr":"a:1","tls_addr":"b:2","srvtype":2})", R"(,"turnid":"given")"),
              ElementsAre(secure, secure));
}

TEST(AllocationScheduleTest, BacksOffLongerWithEachFailureAndStartsOverAfterASuccess) {
  const std::pair<Duration, Duration> pauses[] = {
      {1500ms, 2500ms}, {3s, 5s}, {6s, 10s}, {12s, 20s}, {24s, 40s}, {55s, 60s}, {55s, 60s}};
  core::AllocationSchedule schedule;
  EXPECT_EQ(schedule.Remaining(0s), 0s);
  for (int round = 0; round < 50; ++round) {
    for (const auto& [shortest, longest] : pauses) {
      schedule.OnFailure(1h, nullptr);
      ASSERT_THAT(schedule.Remaining(1h), AllOf(Ge(shortest), Le(longest)));
    }
    schedule.OnSuccess(1h);
    ASSERT_EQ(schedule.Remaining(1h), 30s);
  }
}

class RegistrationTest : public testing::Test {
 protected:
  RegistrationTest() {
    Configure(platform_.Config(R"(,"wan_id":"room 1")"));
    host_.info.write(R"({"name":"3b"})");
  }

  void Configure(const std::string& json) { ASSERT_TRUE(config_.MergeConfigFromStr(json)); }
  void Start() { client_.Start(nullptr); }
  void AwaitBothLogins() {
    ASSERT_THAT(host_.results.TakeAll(2), ElementsAre(Result{"room 1", 0}, Result{"room 1", 0}));
  }
  void AwaitFailure() { ASSERT_EQ(host_.results.Take(), Result("room 1", kErrorTurnFailed)); }
  // The next allocation comes once `time` has passed, and not within `quiet`.
  void ExpectAllocationAfter(Duration quiet, Duration time) {
    service_.requests.TakeAll();
    clock_.Advance(quiet);
    EXPECT_FALSE(service_.TakeRequest(kAllocate, kOnePass));
    clock_.Advance(time - quiet);
    EXPECT_TRUE(service_.TakeRequest(kAllocate));
  }

  TrustedAuthority authority_;
  RelayPlatform platform_{authority_.Issue({"127.0.0.1"})};
  RelayService& service_ = platform_.service;
  core::ConfigManager config_;
  RecordingTurnHost host_;
  ManualClock clock_;
  core::RequestTurnSrver client_{host_, config_, clock_.reader()};
};

TEST_F(RegistrationTest, SendsExactlyTheAgreedRequests) {
  Configure(R"({"lan_config":{"fixed_appid":"app"},
                "wan_config":{"jwt_token":"the.jwt","entitlement_token":"entitled"}})");
  Start();
  const auto allocation = service_.TakeRequest(kAllocate).value();
  EXPECT_EQ(allocation.method, "POST");
  EXPECT_EQ(allocation.body,
            R"({"appid":"app","turnid":"room 1","uuid":"u_teacher_1",)"
            R"("srvtype":"1","mastercode":"42","masterinfo":"{\"name\":\"3b\"}"})");
  EXPECT_THAT(allocation.headers,
              UnorderedElementsAre(
                  Pair("Authorization", "the.jwt"), Pair("x-entitlement-token", "entitled"),
                  Pair("Content-Type", "application/x-www-form-urlencoded"), Key("Content-Length"),
                  Key("Host"), Key("Accept"), Key("User-Agent")));
  AwaitBothLogins();

  Configure(R"({"wan_config":{"jwt_token":"renewed","entitlement_token":""}})");
  client_.Stop();
  for (Relay* relay : {&platform_.signal_relay, &platform_.stream_relay}) {
    EXPECT_THAT(relay->logins.TakeAll(),
                ElementsAre(Relay::Login{"u_teacher_1", "room 1", "app", Relay::kMaster}));
    EXPECT_THAT(relay->logouts.TakeAll(1), ElementsAre(Relay::Login{"u_teacher_1", "room 1"}));
  }
  const auto release = service_.TakeRequest(kRelease).value();
  EXPECT_EQ(release.method + ' ' + release.query,
            "GET appid=21000&uuid=u_teacher_1&turnid=room%201");
  EXPECT_THAT(release.headers, UnorderedElementsAre(Pair("Authorization", "renewed"), Key("Host"),
                                                    Key("Accept"), Key("User-Agent")));
}

TEST_F(RegistrationTest, FirstVersionAllocatesAndReleasesWithoutTokens) {
  Configure(R"({"wan_config":{"jwt_token":"the.jwt","delturn_v1_fallback":true}})");
  const core::TurnService service(config_.Snapshot(), nullptr);
  TurnsrvInfo relay;
  EXPECT_EQ(service.RequestTurnSrvInfoV1(relay, "other", host_.identity(), {}), 0);
  EXPECT_EQ(relay.turnid, "other");
  EXPECT_EQ(relay.ip + ':' + relay.port, platform_.stream_relay.server().endpoint());

  EXPECT_TRUE(service.Release("confirmed", config_.wan(), {}));
  service_.Script(kRelease, {.status = 404});
  EXPECT_FALSE(service.Release("unwanted", core::WanConfig(), {}));
  EXPECT_FALSE(service.Release("me", config_.wan(), {}));

  std::vector<std::string> first_version;
  for (const auto& request : service_.requests.TakeAll()) {
    if (!request.path.starts_with("/v1/")) continue;
    first_version.push_back(request.path + '?' + request.query);
    EXPECT_FALSE(request.headers.contains("Authorization"));
  }
  EXPECT_THAT(first_version,
              ElementsAre("/v1/reqturn?", "/v1/delturn?appid=21000&uuid=me&turnid=room%201",
                          "/v1/delturn?appid=21000&uuid=me&turnid=room%201_STREAM"));
}

TEST_F(RegistrationTest, ReportsAFailureAndTriesAgainAfterTheBackOff) {
  service_.Script(kAllocate, {.status = 500, .body = ""});
  Start();
  AwaitFailure();

  // A refusal that does not blame the token is a failure like any other.
  service_.Script(kAllocate, {.status = 403, .body = "quota"});
  ExpectAllocationAfter(1499ms, 2500ms);
  AwaitFailure();
  EXPECT_THAT(host_.refusals.TakeAll(), ElementsAre("quota"));

  service_.Script(kAllocate, {});
  ExpectAllocationAfter(2999ms, 5s);
  AwaitBothLogins();
}

TEST_F(RegistrationTest, RefusedTokenEndsTheRequestsUntilARestart) {
  service_.Script(kAllocate, {.status = 403, .body = R"({"error":"invalid.jwt"})"});
  Start();
  AwaitFailure();
  service_.requests.TakeAll();
  clock_.Advance(1h);
  client_.RequestTurnsrv();
  EXPECT_FALSE(service_.TakeRequest(kAllocate, kOnePass));

  service_.Script(kAllocate, {});
  client_.Stop();
  Start();
  AwaitBothLogins();
}

TEST_F(RegistrationTest, LostLinkIsReplacedThirtySecondsAfterTheLastAllocation) {
  Start();
  AwaitBothLogins();
  platform_.stream_relay.Restart();
  ExpectAllocationAfter(29'999ms, 30s);
  AwaitBothLogins();
  EXPECT_TRUE(platform_.signal_relay.logouts.Take());

  // Closing the former links has not asked for yet another allocation.
  clock_.Advance(1h);
  EXPECT_FALSE(service_.TakeRequest(kAllocate, kOnePass));
  EXPECT_TRUE(WaitUntil([&] { return platform_.stream_relay.heartbeats_answered >= 2; }));
}

TEST_F(RegistrationTest, ChangeDuringARequestIsRegisteredByTheNext) {
  service_.Script(kAllocate, {.delay = 1s});
  Start();
  ASSERT_TRUE(service_.TakeRequest(kAllocate));
  host_.info.write("changed");
  client_.RequestTurnsrv();
  AwaitBothLogins();

  clock_.Advance(30s);
  EXPECT_THAT(service_.TakeRequest(kAllocate).value().body, testing::HasSubstr("changed"));
}

TEST_F(RegistrationTest, LinkThatCannotEvenBeTriedCountsAsFailed) {
  Configure(R"({"lan_config":{"listen_attempts":0}})");
  Start();
  EXPECT_TRUE(WaitUntil([&] {
    clock_.Advance(30s);
    return service_.requests.size() >= 2;
  }));
}

TEST_F(RegistrationTest, SendsNoLoginToARelayThatIsNotVouchedFor) {
  CertificateAuthority foreign;
  const Relay signal({"127.0.0.1", 0}, foreign.Issue({"127.0.0.1"}));
  const Relay stream({"127.0.0.1", 0}, authority_.Issue({"other.test"}));
  service_.Script(kAllocate, {.body = R"({"errcode":0,"signal_addrs":[{"tls_addr":")" +
                                      signal.server().endpoint() + R"("}],"addrs":[{"tls_addr":")" +
                                      stream.server().endpoint() + R"("}]})"});
  Start();
  for (const Relay* relay : {&signal, &stream}) {
    ASSERT_TRUE(WaitUntil([&] { return relay->server().ended() == 1; }));
    EXPECT_EQ(relay->server().bytes_received(), 0u);
  }
  ExpectAllocationAfter(0s, 30s);
}

TEST_F(RegistrationTest, LogsInToARelayByItsNameAndToAStreamRelayInTheClear) {
  const HostName name("relay.test", "127.0.0.1");
  const Relay named({"127.0.0.1", 0}, authority_.Issue({"relay.test"}));
  const Relay plain({"127.0.0.1", 0}, {});
  service_.Script(kAllocate,
                  {.body = R"({"errcode":0,"signal_addrs":[{"tls_addr":"relay.test:)" +
                           std::to_string(named.server().address().port) +
                           R"("}],"addrs":[{"addr":")" + plain.server().endpoint() + R"("}]})"});
  Start();
  AwaitBothLogins();
}

TEST_F(RegistrationTest, StopWaitsForNoAnswerAndARestartWaitsForTheRelease) {
  constexpr Duration kReleaseTime = 4s;
  service_.Script(kAllocate, {.delay = 1h});
  service_.Script(kRelease, {.delay = kReleaseTime});
  Start();
  ASSERT_TRUE(service_.TakeRequest(kAllocate));
  const Stopwatch watch;
  client_.Stop();
  EXPECT_LT(watch.elapsed(), kReleaseTime);

  service_.Script(kAllocate, {});
  Start();
  const auto release = service_.TakeRequest(kRelease).value();
  service_.Script(kRelease, {});
  EXPECT_GE(service_.TakeRequest(kAllocate).value().time - release.time, kReleaseTime);
}

TEST_F(RegistrationTest, ADestructionRightAfterTheStopWaitsForNoAnswerEither) {
  constexpr Duration kReleaseTime = 4s;
  service_.Script(kRelease, {.delay = kReleaseTime});
  auto client = std::make_unique<core::RequestTurnSrver>(host_, config_, clock_.reader());
  client->Start(nullptr);
  AwaitBothLogins();
  const Stopwatch watch;
  client->Stop();
  client.reset();
  EXPECT_LT(watch.elapsed(), kReleaseTime);
  EXPECT_TRUE(service_.TakeRequest(kRelease));
}

}  // namespace
}  // namespace kelvo::test
