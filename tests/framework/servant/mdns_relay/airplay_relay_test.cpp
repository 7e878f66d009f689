#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <poll.h>

#include <regex>

#include "kelvo/c_api.h"
#include "support/node.h"
#include "support/process.h"
#include "support/relay/relay_platform.h"
#include "support/resources.h"

namespace kelvo::test {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr uint16_t kPanelPort = 7000;
constexpr uint16_t kMdnsPort = 5353;
constexpr const char* kQueryPath = "/v2/queryturn";
// The first accepts on the panel's port, the second refuses, and the third never answers.
const std::string kPanelIp = "10.4.0.3";
const std::string kRefusingIp = "10.4.0.2";
const std::string kSilentIp = "10.4.0.9";

const Report kAnnounced{"Room 1", kAirPlayRelayAnnounced};
const Report kQueryFailed{"", kAirPlayRelayQueryFailed};
const Report kBadMasterInfo{"", kAirPlayRelayBadMasterInfo};
const Report kNoAddress{"", kAirPlayRelayNoAddress};
const Report kNoSocket{"", kAirPlayRelayNoSocket};

Descriptor BoundSocket(const Host& host, int type, uint16_t port) {
  Descriptor bound(host.Run([&] { return socket(AF_INET, type | SOCK_CLOEXEC, 0); }));
  const sockaddr_in any{AF_INET, htons(port), {}, {}};
  EXPECT_EQ(bind(bound.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  return bound;
}

Descriptor ListenAsReceiver(const Host& host) {
  Descriptor listener = BoundSocket(host, SOCK_STREAM, kPanelPort);
  EXPECT_EQ(listen(listener.get(), SOMAXCONN), 0);
  return listener;
}

// Hears the mDNS datagrams that reach a host.
class MdnsTap {
 public:
  explicit MdnsTap(const Host& host) : socket_(BoundSocket(host, SOCK_DGRAM, kMdnsPort)) {
    const ip_mreq group{{inet_addr("224.0.0.251")}, {inet_addr(host.ip().c_str())}};
    EXPECT_EQ(setsockopt(socket_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group), 0);
  }

  // The address that the next one came from, or "" when none comes within `limit`.
  std::string NextSender(Duration limit = kPatience) {
    pollfd readable{socket_.get(), POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(limit.count())) != 1) return "";
    sockaddr_in from{};
    socklen_t size = sizeof from;
    recvfrom(socket_.get(), nullptr, 0, 0, reinterpret_cast<sockaddr*>(&from), &size);
    return inet_ntoa(from.sin_addr);
  }

 private:
  Descriptor socket_;
};

std::string PanelInfo(const std::string& addrs = kPanelIp, const std::string& name = "Room 1") {
  return R"({"panelId":"p1","panelName":")" + name +
         R"(","airplay_info":{"port":7000,"hwaddr":"AB","addrs":")" + addrs + R"("}})";
}

// Makes `service` give this info text for every WAN id.
void Publish(RelayService& service, const std::string& info) {
  const std::string relays = R"([{"tls_addr":"192.0.2.1:443"}])";
  service.Script(kQueryPath, {.body = R"({"errcode":0,"addrs":)" + relays + R"(,"signal_addrs":)" +
                                      relays + R"(,"masterinfo":")" +
                                      std::regex_replace(info, std::regex("\""), "\\\"") + "\"}"});
}

class Listener : public core::KelvoServantCallbackV2 {
 public:
  int OnConnectionAvailable(const char*, KelvoConnectionType) override { return kErrorNone; }
  void OnAirPlayMdnsRelayResult(AirPlayMdnsRelayStatus status, const char* text) override {
    if (react) react(status);
    results.Push({text, status});
  }

  std::function<void(AirPlayMdnsRelayStatus)> react;
  Inbox<Report> results;
};

// A handle that runs no mode, at a home with two more links: one to a phone and one to the panel.
class AirplayRelayTest : public testing::Test {
 protected:
  AirplayRelayTest() {
    living_room_.Attach(home_, "10.3.0.2/24");
    tunnel_.Attach(home_, kRefusingIp + "/24");
    tunnel_.Attach(panel_, kPanelIp + "/24");
    home_.Shell("ip neighbour add " + kSilentIp + " lladdr 02:00:00:00:00:09 dev eth2");
    api_->AddConfig(wan_.platform.Config().c_str());
    api_->AddServantCallback(&listener_);
  }

  void Start(const char* wan_id = "p1") {
    EXPECT_EQ(home_.Run([&] { return api_->StartAirPlayMdnsRelay(wan_id); }), 0);
  }

  std::optional<Report> ResultFor(const std::string& info) {
    Publish(service_, info);
    Start();
    return results_.Take();
  }

  void StartProbingInVain() {
    Publish(service_, PanelInfo(kSilentIp));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return IsProbing(); }));
  }

  bool IsProbing() const { return !home_.Shell("ss -Htn state syn-sent").empty(); }

  Wan wan_;
  RelayService& service_ = wan_.platform.service;
  Host& home_ = wan_.home;
  Host& panel_ = wan_.school;
  Lan living_room_;
  Lan tunnel_;
  Host& phone_ = living_room_.AddHost("10.3.0.3/24");
  Descriptor receiver_ = ListenAsReceiver(panel_);
  Listener listener_;
  Inbox<Report>& results_ = listener_.results;
  std::unique_ptr<core::KelvoApi> api_ = std::make_unique<core::KelvoApi>();
};

// The phone's view of the network, through an mDNS stack that is not ours.
class Browser : public Process {
 public:
  Browser() : Process({AVAHI_BROWSER, "_airplay._tcp", "_raop._tcp"}) {
    EXPECT_TRUE(WaitForOutput("ready _airplay") && WaitForOutput("ready _raop")) << output();
  }

  testing::AssertionResult Resolves(const std::string& service) const {
    return testing::AssertionResult(WaitForOutput(service)) << "it printed:\n" << output();
  }
};

TEST_F(AirplayRelayTest, AvahiResolvesTheReceiverOfARegisteredMaster) {
  MasterNode master(panel_, wan_.platform.Config(R"(,"wan_id":"p1")"), [](core::KelvoApi& api) {
    api.AddConfig(R"({"lan_config":{"airplay_relay_enable":true,"airplay_port":7000,
                                    "airplay_hwaddr":"0A:1B"}})");
    api.SetMasterInfo("code", R"({"panelId":"p1","panelName":"Room 1"})");
  });
  ASSERT_EQ(master.turn_results.Take(), (Report{"p1", kErrorNone}));
  const Browser browser = phone_.Run([] { return Browser(); });

  api_->AddConfig(R"({"lan_config":{"airplay_receiver_id":"the-id"}})");
  Start();
  EXPECT_EQ(results_.Take(), kAnnounced);
  const std::string key = "5e0c8a7f3b1d9e2a4c6b8d0f1e3a5c7b9d2f4e6a8c0b1d3f5a7c9e2b4d6f8a01";
  EXPECT_TRUE(browser.Resolves(
      "\nRoom 1|_airplay._tcp|Morvelstane-p1.local|10.4.0.3|7001|"
      R"("deviceid=0A:1B" "features=0x527FFFE2,0x1E" "srcvers=220.68" "flags=0x4" "vv=2" )"
      R"("model=AppleTV3,2" "rhd=5.6.0.0" "pw=false" "pk=)" +
      key + "\" \"pi=the-id\"\n"));
  EXPECT_TRUE(browser.Resolves(
      "\n0A:1B@Room 1|_raop._tcp|Morvelstane-p1.local|10.4.0.3|7000|"
      R"("ch=2" "cn=0,1,2,3" "da=true" "et=0,3,5" "vv=2" "ft=0x527FFFE2,0x1E" "am=AppleTV3,2" )"
      R"("md=0,1,2" "rhd=5.6.0.0" "pw=false" "sr=44100" "ss=16" "sv=false" "tp=UDP" "txtvers=1" )"
      R"("sf=0x4" "vs=220.68" "vn=65537" "pk=)" +
      key + "\"\n"));
}

TEST_F(AirplayRelayTest, AnnouncesALongNameAtTheOneAddressThatAccepts) {
  const Browser browser = phone_.Run([] { return Browser(); });
  const std::string name = std::string(62, 'n') + "é.";
  const std::string addrs = kSilentIp + ",,localhost," + kRefusingIp + "," + kPanelIp + ",";

  EXPECT_EQ(ResultFor(PanelInfo(addrs, name)), (Report{name, kAirPlayRelayAnnounced}));
  EXPECT_TRUE(browser.Resolves("\n" + std::string(62, 'n') +
                               "|_airplay._tcp|Morvelstane-p1.local|10.4.0.3|"));
  EXPECT_TRUE(browser.Resolves("\nAB@" + std::string(60, 'n') + "|_raop._tcp|"));
}

TEST_F(AirplayRelayTest, RepeatsEveryTenSecondsAndReportsOncePerStart) {
  MdnsTap tap(phone_);
  const Stopwatch watch;
  EXPECT_EQ(ResultFor(PanelInfo()), kAnnounced);
  EXPECT_GE(watch.elapsed(), 1s);
  EXPECT_EQ(tap.NextSender(), "10.3.0.2");
  EXPECT_EQ(tap.NextSender(), "10.3.0.2");
  EXPECT_GE(watch.elapsed(), 11s);
  EXPECT_FALSE(results_.Take(100ms));

  Start();
  EXPECT_EQ(results_.Take(), kAnnounced);
  EXPECT_EQ(service_.requests.size(), 2u);
}

TEST_F(AirplayRelayTest, AnnouncesFromTheFirstEightAddresses) {
  MdnsTap tap(phone_);
  home_.Shell("for i in $(seq 11 19); do ip address add 10.3.0.$i/24 dev eth1; done");
  EXPECT_EQ(ResultFor(PanelInfo()), kAnnounced);
  // One of the eight is on the link to the gateway.
  for (const char* last : {"2", "11", "12", "13", "14", "15", "16"}) {
    EXPECT_EQ(tap.NextSender(), std::string("10.3.0.") + last);
  }
  EXPECT_EQ(tap.NextSender(100ms), "");
}

TEST_F(AirplayRelayTest, ReportsSuccessOnlyOnceSomethingWasSent) {
  home_.Shell(
      "nft 'add table ip mute; add chain ip mute out { type filter hook output priority 0; }; "
      "add rule ip mute out udp dport 5353 counter drop'");
  Publish(service_, PanelInfo());
  Start();
  ASSERT_TRUE(WaitUntil([&] {
    return home_.Shell("nft list table ip mute").find("packets 3") != std::string::npos;
  }));
  EXPECT_FALSE(results_.Take(100ms));

  home_.Shell("nft delete table ip mute");
  EXPECT_EQ(results_.Take(), kAnnounced);
}

TEST_F(AirplayRelayTest, ReportsAnEmptyOrUnknownWanId) {
  for (const char* wan_id : {static_cast<const char*>(nullptr), ""}) {
    Start(wan_id);
    EXPECT_EQ(results_.Take(), kQueryFailed);
  }
  EXPECT_EQ(service_.requests.size(), 0u);

  Start("nobody");
  EXPECT_EQ(results_.Take(), kQueryFailed);
  EXPECT_THAT(service_.TakeRequest(kQueryPath).value().body, HasSubstr(R"("turnid":"nobody")"));
}

TEST_F(AirplayRelayTest, ReportsInfoThatIsOfNoUse) {
  const auto with = [](const char* good, const std::string& bad) {
    return std::regex_replace(PanelInfo(), std::regex(good), bad);
  };
  for (const std::string& info :
       {std::string("no JSON"), std::string("[]"), with("panelId", "id"), with("\"Room 1\"", "1"),
        with("airplay_info", "other"), with("7000", "\"7000\""), with("7000", "4294967296"),
        with("hwaddr", "mac"), with("addrs", "ips"), with("Room 1", ""),
        with("AB", std::string(250, 'h'))}) {
    EXPECT_EQ(ResultFor(info), kBadMasterInfo) << info;
  }
}

TEST_F(AirplayRelayTest, ReportsAPanelOutOfReachAsSoonAsThatIsCertain) {
  // A host name must not win, though something listens behind it.
  const Descriptor local_receiver = ListenAsReceiver(home_);
  for (const char* addrs : {"", "localhost,::ffff:10.4.0.3", "10.3.0.3,10.2.0.1"}) {
    const Stopwatch watch;
    EXPECT_EQ(ResultFor(PanelInfo(addrs)), kNoAddress) << addrs;
    EXPECT_LT(watch.elapsed(), 5s) << addrs;
  }
  const Stopwatch watch;
  EXPECT_EQ(ResultFor(PanelInfo(kSilentIp)), kNoAddress);
  EXPECT_GE(watch.elapsed(), 5s);
}

TEST_F(AirplayRelayTest, StopCutsTheQueryAndTheProbeShortAndReportsNothing) {
  const auto time_to_stop = [&] {
    const Stopwatch watch;
    api_->StopAirPlayMdnsRelay();
    return watch.elapsed();
  };
  const size_t threads = ThreadCount();
  StartProbingInVain();
  EXPECT_LT(time_to_stop(), 3s);
  EXPECT_FALSE(IsProbing());

  service_.requests.TakeAll();
  service_.Script(kQueryPath, {.delay = 60s});
  api_->AddConfig(R"({"remote_config":{"connect_timeout":60}})");
  Start();
  ASSERT_TRUE(service_.TakeRequest(kQueryPath));
  EXPECT_LT(time_to_stop(), 3s);

  EXPECT_EQ(results_.size(), 0u);
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }));
}

TEST_F(AirplayRelayTest, ListenerMayRestartAndStopTheRelayButNotTheHandle) {
  listener_.react = [&](AirPlayMdnsRelayStatus status) {
    EXPECT_EQ(api_->StartServant(), kErrorInvalidState);
    api_->StopAirPlayMdnsRelay();
    if (status == kAirPlayRelayQueryFailed) api_->StartAirPlayMdnsRelay("p1");
  };
  MdnsTap tap(phone_);
  Publish(service_, PanelInfo());
  Start("");
  EXPECT_EQ(results_.Take(), kQueryFailed);
  EXPECT_EQ(results_.Take(), kAnnounced);
  EXPECT_EQ(tap.NextSender(), "10.3.0.2");
  EXPECT_EQ(tap.NextSender(11s), "");

  Start();
  EXPECT_EQ(results_.Take(), kAnnounced);
}

TEST_F(AirplayRelayTest, StopWinsOverAListenerThatAlwaysRestarts) {
  listener_.react = [&](AirPlayMdnsRelayStatus) { api_->StartAirPlayMdnsRelay(""); };
  for (int round = 0; round < 20; ++round) {
    Start("");
    ASSERT_GE(results_.TakeAll(3).size(), 3u);
    api_->StopAirPlayMdnsRelay();
    results_.TakeAll();
    ASSERT_FALSE(results_.Take(5ms));
  }
}

TEST_F(AirplayRelayTest, OutlastsAServantsStartButNotItsStopOrTheHandle) {
  StartProbingInVain();
  ASSERT_EQ(home_.Run([&] { return api_->StartServant(); }), 0);
  EXPECT_TRUE(IsProbing());
  api_->Stop();
  EXPECT_FALSE(IsProbing());

  StartProbingInVain();
  api_.reset();
  EXPECT_FALSE(IsProbing());
}

TEST_F(AirplayRelayTest, LogsNoTokenAndLeavesARunningServantsSettingsAlone) {
  const ScratchDir logs;
  api_->StartLogger(kKelvoLogAll, logs.path().c_str());
  api_->AddConfig(R"({"wan_config":{"jwt_token":"secret","entitlement_token":"secret"},
                      "lan_config":{"fixed_appid":"queued"}})");
  ASSERT_EQ(home_.Run([&] { return api_->StartServant(); }), 0);
  api_->AddConfig(R"({"lan_config":{"fixed_appid":"live"}})");
  Start();
  EXPECT_EQ(results_.Take(), kQueryFailed);
  EXPECT_THAT(service_.TakeRequest(kQueryPath).value().body, HasSubstr(R"("appid":"live")"));

  api_->Stop();
  Start();
  EXPECT_THAT(service_.TakeRequest(kQueryPath).value().body, HasSubstr(R"("appid":"queued")"));
  api_->StopAirPlayMdnsRelay();
  api_->StopLogger();
  EXPECT_THAT(logs.Read("kelvo_core.log"), HasSubstr("AirplayMdnsRelay::Start, wanid = p1"));
  EXPECT_THAT(logs.Read("kelvo_core.log"), Not(HasSubstr("secret")));
}

TEST_F(AirplayRelayTest, RestartKeepsWhatWasSetSinceTheFirstStart) {
  api_->AddConfig(R"({"lan_config":{"broadcast_port":22000}})");
  Start();
  EXPECT_EQ(results_.Take(), kQueryFailed);
  EXPECT_THAT(service_.TakeRequest(kQueryPath).value().body, HasSubstr(R"("appid":"22000")"));

  api_->SetLanBroadcastPort(23000);
  Start();
  EXPECT_THAT(service_.TakeRequest(kQueryPath).value().body, HasSubstr(R"("appid":"23000")"));
}

TEST(AirplayRelayInC, ReportsAHostThatHasNothingButLoopback) {
  static Inbox<Report> results;
  TrustedAuthority authority;
  const Host host;
  const auto visit = host.Enter();
  RelayPlatform platform(authority.Issue({"127.0.0.1"}));
  const Descriptor receiver = ListenAsReceiver(host);
  Publish(platform.service, PanelInfo("127.0.0.1"));

  const KelvoHandle handle = KelvoCoreGetInstance();
  KelvoCoreAddConfig(handle, platform.Config().c_str());
  KelvoCoreSetCallback_OnAirPlayMdnsRelayResult(
      handle, [](AirPlayMdnsRelayStatus status, const char* text) {
        results.Push({text, status});
      });
  EXPECT_EQ(StartAirPlayMdnsRelay(handle, "p1"), 0);
  EXPECT_EQ(results.Take(), kNoSocket);
  StopAirPlayMdnsRelay(handle);
  KelvoCoreDestroyInstance();
}

}  // namespace
}  // namespace kelvo::test
