#include <gmock/gmock.h>

#include <csignal>
#include <deque>
#include <optional>
#include <thread>

#include "support/node.h"
#include "support/process.h"

namespace kelvo::test {
namespace {

using testing::HasSubstr;

constexpr Duration kTimeToJoin = 7s;

// The settings that leave only `carrier` on.
std::string Only(const std::string& carrier) {
  std::string switches;
  for (const std::string name : {"broadcast", "ssdp", "multicast"}) {
    switches += ", \"" + name + "_enable\": " + (name == carrier ? "true" : "false");
  }
  return R"({"lan_config": {)" + switches.substr(1) + "}}";
}

std::vector<KelvoMasterInfo> KnownMasters(const Node& node) {
  std::vector<KelvoMasterInfo> masters(4);
  masters.resize(node.api().GetAvailableMasterInfos(masters.data(), masters.size()));
  return masters;
}

class OneCarrierTest : public testing::TestWithParam<const char*> {};

TEST_P(OneCarrierTest, SufficesToFindAndJoinWithOrWithoutADefaultRoute) {
  Lan lan;
  Host& routed_host = lan.AddHost("10.1.2.5/24");
  routed_host.SetDefaultRoute("10.1.2.254");
  MasterNode master(lan.AddHost("10.1.2.3/24"), Only(GetParam()),
                    [](core::KelvoApi& api) { api.SetMasterInfo("7b", "biology"); });
  ServantNode unrouted(lan.AddHost("10.1.2.4/24"));
  ServantNode routed(routed_host);
  const Stopwatch watch;
  for (ServantNode* servant : {&unrouted, &routed})
    servant->api().EnableAutoConnect(kKelvoMasterLan);

  for (ServantNode* servant : {&unrouted, &routed}) {
    EXPECT_EQ(servant->available.Take(), (Report{master.id(), kKelvoConnectionDirect}));
    const auto known = KnownMasters(*servant);
    ASSERT_EQ(known.size(), 1);
    EXPECT_EQ(known[0].master_code.view(), "7b");
    EXPECT_EQ(known[0].master_info.view(), "biology");
  }
  EXPECT_LT(watch.elapsed(), kTimeToJoin);
}

INSTANTIATE_TEST_SUITE_P(, OneCarrierTest, testing::Values("broadcast", "ssdp", "multicast"),
                         [](const auto& info) { return info.param; });

TEST(Discovery, NeverFindsASilentMasterOrOneOnAnotherPort) {
  Lan lan;
  MasterNode silent(lan.AddHost("10.1.2.2/24"), R"({"lan_config": {"announce_enable": false}})");
  MasterNode elsewhere(lan.AddHost("10.1.2.3/24"), R"({"lan_config": {"broadcast_port": 21001}})");
  ServantNode servant(lan.AddHost("10.1.2.4/24"));
  servant.api().EnableAutoConnect(kKelvoMasterLan);
  EXPECT_FALSE(servant.master_list_updates.Take(kTimeToJoin));
  EXPECT_EQ(servant.available.size(), 0);
}

TEST(Discovery, AMasterOnTwoNetworksIsJoinedFromBothUnderItsAddressThere) {
  Lan first;
  Lan second;
  Host& panel = first.AddHost("10.1.2.3/24");
  second.Attach(panel, "10.4.5.6/24");
  // A query would be answered with every address of the master.
  panel.DropIncoming("udp dport 1900");
  MasterNode master(panel, Only("broadcast"));
  ServantNode here(first.AddHost("10.1.2.4/24"));
  ServantNode there(second.AddHost("10.4.5.7/24"));

  for (const auto& [servant, address] : {std::pair(&here, "10.1.2.3"), {&there, "10.4.5.6"}}) {
    ASSERT_TRUE(servant->master_list_updates.Take());
    KelvoString<32> ip;
    int port = 0;
    int channel = 0;
    const KelvoMasterInfo found = KnownMasters(*servant).at(0);
    EXPECT_EQ(servant->api().DecodeMasterAddr(found.addresses.c_str(), &ip, &port, &channel, 1), 1);
    EXPECT_EQ(ip.view(), address);
    servant->api().EnableAutoConnect(kKelvoMasterLan);
    EXPECT_TRUE(servant->available.Take());
  }
}

TEST(Discovery, AQueryIsAnsweredOnceForEachAdaptorOfTheMaster) {
  Lan first;
  Lan second;
  Host& panel = first.AddHost("10.1.2.3/24");
  Host& desk = first.AddHost("10.1.2.4/24");
  second.Attach(panel, "10.4.5.6/24");
  desk.Shell(
      "nft 'add table ip t; add chain ip t in { type filter hook input priority 0; };"
      "add rule ip t in ip daddr 10.1.2.255 counter; add rule ip t in ip daddr 10.1.2.4 counter'");
  const auto counted = [&](const std::string& text) {
    return WaitUntil(
        [&] { return desk.Shell("nft list ruleset").find(text) != std::string::npos; });
  };
  MasterNode master(panel);
  ASSERT_TRUE(counted("10.1.2.255 counter packets 1 "));

  desk.SetDefaultRoute("10.1.2.3");
  desk.Shell(R"(bash -c '/usr/bin/printf "NOTIFY * HTTP/1.1\r\nNTS:ssdp:query\r\n" |
                         cat >/dev/udp/239.255.255.250/1900')");
  ASSERT_TRUE(counted("10.1.2.255 counter packets 4 "));
  EXPECT_THAT(desk.Shell("nft list ruleset"), HasSubstr("10.1.2.4 counter packets 2 "));
}

TEST(Discovery, TheSweepPassesOverServantsThatAreConnected) {
  Lan lan;
  Host& panel = lan.AddHost("10.1.2.3/24");
  // Counted before ARP, which an absent host would never answer.
  panel.Shell(
      "nft 'add table ip t; add chain ip t out { type filter hook output priority 0; };"
      "add rule ip t out ip daddr 10.1.2.4 udp dport 21000 counter;"
      "add rule ip t out ip daddr 10.1.2.99 udp dport 21000 counter'");
  const auto swept = [&](const std::string& ip) {
    const std::string rules = panel.Shell("nft list ruleset");
    const std::string rule = "daddr " + ip + " udp dport 21000 counter packets ";
    const size_t found = rules.find(rule);
    return found == std::string::npos ? -1 : std::stoi(rules.substr(found + rule.size()));
  };
  // Each reading of the counters runs a program, so they are read less often than a condition.
  constexpr auto kCounterReadingPause = 100ms;
  const auto sweeps_after = [&](int count) {
    return WaitUntil([&] {
      std::this_thread::sleep_for(kCounterReadingPause);
      return swept("10.1.2.99") >= count;
    });
  };
  MasterNode master(panel, R"({"lan_config": {"broadcast_relay_enable": true,
      "broadcast_enable": false, "ssdp_enable": false, "multicast_enable": false}})");
  ServantNode servant(lan.AddHost("10.1.2.4/24"));
  ASSERT_TRUE(sweeps_after(1));
  EXPECT_GE(swept("10.1.2.4"), 1);

  servant.Join(master);
  // The sweep that follows the join may have begun before the master had the servant's link.
  ASSERT_TRUE(sweeps_after(swept("10.1.2.99") + 1));
  const int before = swept("10.1.2.4");
  ASSERT_TRUE(sweeps_after(swept("10.1.2.99") + 2));
  EXPECT_EQ(swept("10.1.2.4"), before);
}

TEST(Discovery, SsdpAloneFindsAMasterThatChangedItsPort) {
  Lan lan;
  MasterNode master(lan.AddHost("10.1.2.3/24"), Only("ssdp"));
  ServantNode servant(lan.AddHost("10.1.2.4/24"));
  master.address();
  master.api().SetLanBroadcastPort(40000);
  servant.api().SetLanBroadcastPort(40000);
  master.api().SetMasterInfo("moved", "");
  EXPECT_TRUE(WaitUntil([&] {
    const auto known = KnownMasters(servant);
    return !known.empty() && known[0].master_code.view() == "moved";
  }));
}

TEST(Discovery, AServantRejoinsARestartedMasterSoonAfterItsStart) {
  Lan lan;
  Host& panel = lan.AddHost("10.1.2.3/24");
  std::optional<MasterNode> master(std::in_place, panel);
  ServantNode servant(lan.AddHost("10.1.2.4/24"));
  servant.api().EnableAutoConnect(kKelvoMasterLan);
  ASSERT_EQ(servant.available.Take(), (Report{master->id(), kKelvoConnectionDirect}));

  // The panel's host restarts: its next master has an id and a port of its own.
  master.reset();
  std::this_thread::sleep_for(3s);
  const Stopwatch watch;
  master.emplace(panel);
  const auto rejoined = servant.available.Take();
  const Duration took = watch.elapsed();

  EXPECT_EQ(rejoined, (Report{master->id(), kKelvoConnectionDirect}));
  EXPECT_LT(took, 6s);
  RecordProperty("rejoin_ms", std::to_string(took.count()));
}

// A panel that listens on one port only, so that its next master answers at the address where the
// servant still knows the last one.
TEST(Discovery, AServantRejoiningAtTheOldAddressNamesTheMasterThatAnswered) {
  // The last port leaves the range no other.
  const std::string one_port = R"({"lan_config": {"teacher_port": 65535}})";
  Lan lan;
  Host& panel = lan.AddHost("10.1.2.3/24");
  std::optional<MasterNode> master(std::in_place, panel, one_port);
  ServantNode servant(lan.AddHost("10.1.2.4/24"));
  servant.api().EnableAutoConnect(kKelvoMasterLan);
  ASSERT_EQ(servant.available.Take(), (Report{master->id(), kKelvoConnectionDirect}));

  master.reset();
  std::this_thread::sleep_for(3s);
  master.emplace(panel, one_port);
  const auto rejoined = servant.available.Take();
  EXPECT_EQ(rejoined, (Report{master->id(), kKelvoConnectionDirect}));
}

TEST(Example, TheCMasterAndBothServantsShareARoomAndLeaveOnInterrupt) {
  Lan lan;
  const auto start = [&](const char* address, const char* program, const char* role) {
    return lan.AddHost(address).Run([&] { return Process({program, role}); });
  };
  Process master = start("10.1.2.3/24", ROOM_C, "master");
  Process servant = start("10.1.2.4/24", ROOM, "servant");
  Process c_servant = start("10.1.2.5/24", ROOM_C, "servant");
  ASSERT_TRUE(servant.WaitForOutput("says: welcome")) << servant.output();
  ASSERT_TRUE(c_servant.WaitForOutput("entered the room of u_teacher_")) << c_servant.output();
  servant.WriteInput("hello\n");
  EXPECT_TRUE(master.WaitForOutput("says: hello")) << master.output();

  for (Process* member : {&servant, &c_servant, &master}) {
    member->Signal(SIGINT);
    EXPECT_EQ(member->Wait(), 0) << member->output();
  }
}

}  // namespace
}  // namespace kelvo::test
