#include <gmock/gmock.h>

#include <future>

#include "framework/servant/tcpturn/query_turn_srver.h"
#include "framework/servant/tcpturn/tcp_turn_connector.h"
#include "kelvo/config_manager.h"
#include "kelvo/errors.h"
#include "support/host_name.h"
#include "support/manual_clock.h"
#include "support/relay/relay_platform.h"

namespace kelvo::test {
namespace {

using core::MasterInfoInternal;
using testing::ElementsAre;

const std::string kQueryV1 = "/v1/queryturn";
const std::string kQueryV2 = "/v2/queryturn";
// Long enough for a cycle to have seen the clock.
constexpr Duration kOneCycle = 1300ms;

TEST(QueryReplyTest, NamesWhatIsWrongInEachVersionsOwnOrder) {
  const struct {
    int status;
    const char* text;
    int v2;
    int v1;
  } cases[] = {
      {200, "[]", -4, -4},
      {200, "{}", -5, -5},
      {500, R"({"errcode":0})", -3, -3},
      {500, R"({"errcode":-20})", -3, -20},
      {200, R"({"errcode":0})", -6, -9},
      {200, R"({"errcode":0,"addrs":["a:1"]})", -7, 0},
      {200, R"({"errcode":0,"addrs":[{"addr":"a:1"}],"signal_addrs":[{"tls_addr":"b:2"}]})", -9,
       -9},
  };
  for (const auto& [status, text, v2, v1] : cases) {
    const core::HttpResponse response{.status = status, .text = text};
    std::vector<core::TurnInfo> relays;
    core::TurnInfo relay;
    EXPECT_EQ(core::ParseTurnInfoV2(response, "room", relays), v2) << text;
    EXPECT_TRUE(relays.empty());
    EXPECT_EQ(core::ParseTurnInfoV1(response, "room", /*prefer_tls=*/true, relay), v1) << text;
  }
}

TEST(QueryReplyTest, FirstVersionGivesThePlainAddressUnlessTlsIsPreferred) {
  const core::HttpResponse response{.status = 200,
                                    .text = R"({"errcode":0,"tls_addr":"b:2","addrs":["a:1"]})"};
  for (const bool prefer_tls : {false, true}) {
    core::TurnInfo relay;
    ASSERT_EQ(core::ParseTurnInfoV1(response, "room", prefer_tls, relay), 0);
    EXPECT_EQ(relay.ip, prefer_tls ? "b" : "a");
    EXPECT_EQ(relay.tls, prefer_tls);
    EXPECT_EQ(relay.turn_id, "room");
  }
}

class PlatformTest : public testing::Test {
 protected:
  PlatformTest() {
    EXPECT_TRUE(config_.MergeConfigFromStr(platform_.Config(R"(,"jwt_token":"the.jwt")")));
    config_.Lock()->mutable_remote_config()->set_connect_timeout(30);
  }

  TrustedAuthority authority_;
  RelayPlatform platform_{authority_.Issue({"127.0.0.1"})};
  core::ConfigManager config_;
};

class QueryTest : public PlatformTest {
 protected:
  QueryTest() { Register("room"); }

  void Register(const std::string& turn_id) {
    core::HttpClient().Perform({.url = service_.url() + "/v2/reqturn",
                                .body = R"({"appid":"21000","uuid":"u_teacher_1","mastercode":"42",
                                            "masterinfo":"3b","turnid":")" +
                                        turn_id + "\"}",
                                .timeout = kPatience},
                               {});
    service_.requests.TakeAll();
  }

  std::optional<MasterInfoInternal> Query(const std::string& turn_id) {
    return core::TurnQuery(config_, nullptr, core::TurnQuery::kOneShot, turn_id).Run({});
  }

  void ExpectTheMaster(const std::optional<MasterInfoInternal>& master, const Relay& streams) {
    ASSERT_TRUE(master);
    EXPECT_EQ(master->master_type(), kKelvoMasterWan);
    EXPECT_THAT((std::vector{master->uuid(), master->master_code(), master->master_info(),
                             master->wanid(), master->stream_turn_id(), master->stream_turn_ip()}),
                ElementsAre("u_teacher_1", "42", "3b", "room", "room", "127.0.0.1"));
    EXPECT_EQ(master->stream_turn_port(), streams.server().address().port);
    ASSERT_THAT(master->ip_addresses(),
                ElementsAre(core::SocketUtils::IpAddress(
                    core::kChannelTurn, "127.0.0.1", platform_.signal_relay.server().address().port,
                    "room")));
    EXPECT_TRUE(master->ip_addresses().front().tls());
  }

  RelayService& service_ = platform_.service;
  ManualClock clock_;
  // 0 for a success.
  Inbox<int> results_;
  core::QueryTurnSrver client_{config_, "QUERYTURN", [this](auto&, auto&) { results_.Push(0); },
                               [this](auto&, int error) { results_.Push(error); }, clock_.reader()};
};

TEST_F(QueryTest, FindsTheMasterWithOneRequestThatCarriesNoToken) {
  ExpectTheMaster(Query("room"), platform_.stream_relay);
  const auto requests = service_.requests.TakeAll();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kQueryV2);
  EXPECT_EQ(requests[0].body, R"({"appid":"21000","turnid":"room"})");
  EXPECT_FALSE(requests[0].headers.contains("Authorization"));

  EXPECT_FALSE(Query(""));
  EXPECT_EQ(service_.requests.size(), 0u);
  EXPECT_FALSE(Query("elsewhere"));
}

TEST_F(QueryTest, FallsBackToTheFirstVersion) {
  service_.Script(kQueryV2, {.status = 500});
  ExpectTheMaster(Query("room"), platform_.stream_relay);
  EXPECT_EQ(service_.TakeRequest(kQueryV1).value().body, R"({"appid":"21000","turnid":"room"})");
  EXPECT_EQ(service_.TakeRequest(kQueryV1).value().body,
            R"({"appid":"21000","turnid":"room_STREAM"})");

  // The stand-in knows the stream relay of "room", but none of that relay's own id.
  const auto master = Query("room_STREAM");
  ASSERT_TRUE(master);
  EXPECT_EQ(master->stream_turn_port(), master->ip_addresses().at(0).port());
}

TEST_F(QueryTest, AsksEveryTenSecondsOnOneConnectionUnlessPaused) {
  const size_t earlier = service_.server().accepted();
  client_.Start("room", nullptr);
  EXPECT_EQ(results_.Take(), 0);
  clock_.Advance(9999ms);
  EXPECT_FALSE(results_.Take(kOneCycle));
  clock_.Advance(1ms);
  EXPECT_EQ(results_.Take(), 0);
  EXPECT_EQ(service_.server().accepted(), earlier + 1);

  client_.set_query_turn_srver(false);
  EXPECT_FALSE(results_.Take(kOneCycle));
  clock_.Advance(31s);
  EXPECT_TRUE(WaitUntil([&] { return service_.server().ended() == earlier + 1; }));
  EXPECT_EQ(results_.size(), 0u);
  client_.set_query_turn_srver(true);
  EXPECT_EQ(results_.Take(), 0);
}

TEST_F(QueryTest, StopCutsAQueryShortAndARestartAsksAtOnce) {
  service_.Script(kQueryV2, {.delay = 1h});
  client_.Start("room", nullptr);
  ASSERT_TRUE(service_.TakeRequest(kQueryV2));
  client_.Stop();
  EXPECT_THAT(results_.TakeAll(), ElementsAre(kErrorMasterUnreachable));
  EXPECT_EQ(service_.requests.size(), 0u);

  service_.Script(kQueryV2, {});
  client_.Start("room", nullptr);
  EXPECT_EQ(results_.Take(), 0);
}

class TurnConnectorTest : public PlatformTest {
 protected:
  core::TcpTurnConnector ConnectorTo(const Relay& relay) {
    const auto& [ip, port] = relay.server().address();
    return {config_, {core::kChannelTurn, ip, port, "room", /*tls=*/true}, "uuid_1", nullptr};
  }

  Relay& relay_ = platform_.signal_relay;
  core::TcpTurnConnector connector_ = ConnectorTo(relay_);
};

TEST_F(TurnConnectorTest, LogsInAndKeepsWhatFollowsTheAnswer) {
  relay_.SetScript({.retcode = Relay::kLoggedIn,
                    .before_answer = wire::Frame{wire::kHeartbeat, 0xFFFF}.bytes(),
                    .after_answer = wire::Frame{wire::kRequest, 19}.bytes()});
  ASSERT_TRUE(connector_.Connect());
  EXPECT_EQ(relay_.logins.Take(), (Relay::Login{"uuid_1", "room", "21000", Relay::kServant}));

  core::CmdData first;
  ASSERT_EQ(connector_.Recv(first), core::AbstractConnector::kMessageRead);
  EXPECT_EQ(first.header().cmd(), core::Cmd::kSessionIdSeed);
}

TEST_F(TurnConnectorTest, ReachesARelayByNameIfThatIsVouchedForOrNoTlsIsAsked) {
  const HostName name("relay.test", "127.0.0.1");
  const struct {
    CertificateAuthority::Identity identity;
    bool tls;
    bool connects;
  } cases[] = {
      {authority_.Issue({"relay.test"}), true, true},
      {authority_.Issue({"127.0.0.1"}), true, false},
      {{}, false, true},
  };
  for (const auto& [identity, tls, connects] : cases) {
    Relay relay({"127.0.0.1", 0}, identity);
    relay.SetScript({.retcode = Relay::kLoggedIn});
    core::TcpTurnConnector connector(
        config_, {core::kChannelTurn, "relay.test", relay.server().address().port, "room", tls},
        "uuid_1", nullptr);
    EXPECT_EQ(connector.Connect(), connects) << connector.last_error();
  }
}

TEST_F(TurnConnectorTest, SaysWhyALoginFailed) {
  const std::pair<Relay::Script, const char*> cases[] = {
      {{.retcode = 401}, "login refused with 401"},
      {{.hang_up = true}, "login networkerror"},
      {{.before_answer = wire::Frame{wire::kRequest, 1, "\xff"}.bytes()}, "login networkerror"},
  };
  for (const auto& [script, reason] : cases) {
    relay_.SetScript(script);
    EXPECT_FALSE(connector_.Connect());
    EXPECT_EQ(connector_.last_error(), reason);
  }
}

TEST_F(TurnConnectorTest, WaitsForASilentRelayUntilTheTimeoutOrACancel) {
  relay_.SetScript({.stay_silent = true});
  auto connected = std::async([&] { return connector_.Connect(); });
  ASSERT_TRUE(relay_.logins.Take());
  connector_.Cancel();
  ASSERT_EQ(connected.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(connected.get());

  config_.Lock()->mutable_remote_config()->set_connect_timeout(3);
  core::TcpTurnConnector patient = ConnectorTo(relay_);
  EXPECT_FALSE(patient.Connect());
  EXPECT_EQ(patient.last_error(), "login timeout");
}

TEST_F(TurnConnectorTest, SendsNoLoginToARelayThatIsNotVouchedFor) {
  CertificateAuthority foreign;
  for (const auto& identity : {foreign.Issue({"127.0.0.1"}), authority_.Issue({"other.test"})}) {
    const Relay impostor({"127.0.0.1", 0}, identity);
    EXPECT_FALSE(ConnectorTo(impostor).Connect());
    ASSERT_TRUE(WaitUntil([&] { return impostor.server().ended() == 1; }));
    EXPECT_EQ(impostor.server().bytes_received(), 0u);
  }
}

}  // namespace
}  // namespace kelvo::test
