#include <time.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "master_fixture.h"
#include "networking/net_protocols/broadcast_info.h"
#include "support/log_file.h"
#include "support/resources.h"

namespace kelvo::test {
namespace {

using ::testing::AllOf;
using ::testing::Ge;
using ::testing::Le;
using MasterLifecycle = MasterTest;

TEST_F(MasterLifecycle, CanSendStraightAfterTheStartAndNotAfterTheStop) {
  EXPECT_EQ(master_.Stop(), 0);
  master_.context().AddConfig(R"({"lan_config": {"teacher_id": ""}})");
  ASSERT_EQ(master_.Start(), 0);
  const std::string id = master_.context().master_id();
  const int64_t sid = SendFromMaster({id}, "note to self");

  EXPECT_GT(sid, 0);
  EXPECT_THAT(id, ::testing::MatchesRegex("u_teacher_[-0-9a-f]{36}"));
  EXPECT_EQ(master_.Start(), kErrorInvalidState);
  EXPECT_TRUE(application_.Hears(fmt::format("send {} reached {}", sid, id)));
  EXPECT_EQ(master_.Stop(), 0);
  EXPECT_EQ(SendFromMaster({id}, "too late"), kErrorSendRefused);
}

TEST_F(MasterLifecycle, AStartThatFailsIsUndone) {
  ASSERT_TRUE(master_.context().callback_thread().Start(1));
  EXPECT_EQ(master_.Start(), kErrorInvalidState);
  master_.context().callback_thread().Stop(true);

  Start();
  Join("uuid_a");
}

TEST_F(MasterLifecycle, FollowsTheAddressesOfItsHost) {
  Start(R"({"lan_config": {"teacher_port": 40000, "listen_attempts": 10}})");
  WirePeer& stays = Join("uuid_stays");
  Lan annex;
  const std::string interface = annex.Attach(panel_, "10.8.0.1/24");
  // The first pass that sees the address opens its listener: one interval, and the pass itself.
  ASSERT_TRUE(WaitUntil([&] { return Addresses().size() == 2; }, KelvoMaster::kRunInterval + 1s));
  const SocketUtils::IpAddress added = Addresses()[1];
  EXPECT_EQ(added.ip(), "10.8.0.1");
  EXPECT_THAT(added.port(), AllOf(Ge(40000), Le(40010)));
  WirePeer visitor(annex.AddHost("10.8.0.2/24"), "uuid_visitor");
  visitor.Dial(added.ip(), added.port());
  visitor.RequestConnection();

  panel_.Shell("ip address del 10.8.0.1/24 dev " + interface);

  EXPECT_EQ(stays.Await(Cmd::kStudentDisconnected).body().sender(), "uuid_visitor");
  EXPECT_TRUE(application_.Hears("network problem"));
  EXPECT_FALSE(application_.Hears("network problem", KelvoMaster::kRunInterval + 500ms));
  EXPECT_EQ(Addresses().size(), 1u);
  stays.Sync();
}

TEST_F(MasterLifecycle, ASlowCallbackHoldsUpNoServant) {
  std::promise<void> release;
  application_.on_command = [released = release.get_future().share()] { released.wait(); };
  Start();
  WirePeer& a = Join("uuid_a");
  a.Send(Command(Cmd::kCmdV1, {kMasterId}, 1, "block"));
  ASSERT_TRUE(application_.Hears("command 1 from uuid_a: block"));

  WirePeer& b = Join("uuid_b");
  master_.SetMasterInfo("set meanwhile", "");
  ASSERT_TRUE(WaitUntil([&] { return !master_.GetSelfMasterInfo().master_code.empty(); }));
  WirePeer& asker = Peer("uuid_asker");
  asker.request.set_query_flag(true);
  ASSERT_EQ(Connect(asker), 0);
  EXPECT_EQ(PayloadOf<MasterInfoNotify>(asker.Await(Cmd::kMasterInfoNotify)).master_code(),
            "set meanwhile");
  a.Send(Command(Cmd::kCmdV2, {"uuid_b"}, 2));
  b.Await(Cmd::kCmdV2Arrive);
  a.Await(Cmd::kCmdV2Confirm);
  EXPECT_FALSE(application_.Hears("joined uuid_b: info of uuid_b", 0ms));

  release.set_value();
  EXPECT_TRUE(application_.Hears("joined uuid_b: info of uuid_b"));
  EXPECT_EQ(PayloadOf<MasterInfoNotify>(b.Await(Cmd::kMasterInfoNotify)).master_code(),
            "set meanwhile");
}

std::chrono::nanoseconds ProcessCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST_F(MasterLifecycle, PortSettingsBeyondTheLastPortNeitherSpinNorKeepServantsOut) {
  const LogFile log_file;
  master_.set_logger(log_file.logger());
  Start(R"({"lan_config": {"teacher_port": 65535, "rudp_port": 65535, "local_port_base": 65535,
                           "listen_attempts": 4294967295}})");
  const auto cpu_before = ProcessCpuTime();
  std::this_thread::sleep_for(2 * KelvoMaster::kRunInterval + 500ms);
  EXPECT_LT(ProcessCpuTime() - cpu_before, 500ms);
  EXPECT_EQ(Addresses().at(0).port(), 65535);
  Join("uuid_a");

  master_.Stop();
  const std::string log = log_file.Read();
  const auto warnings = [&](const std::string& text) {
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(warnings("local_port_base = 65535, listen_attempts = 4294967295"), 1u);
  EXPECT_EQ(warnings("Port range reaches past the last port"), 3u);
}

TEST_F(MasterLifecycle, OutlivesAModulesCompletionThatThrows) {
  Start();
  Inbox<int> outcomes;
  const auto completion = [&](const char*, KelvoError result) {
    outcomes.Push(result);
    throw std::runtime_error("from the module");
  };
  master_.context().SendCmd({.sid = 1,
                             .cmd = Cmd{120},
                             .targets = {kMasterId},
                             .data = "to myself",
                             .notify = completion});
  EXPECT_EQ(outcomes.Take(), 0);
  EXPECT_EQ(master_.Stop(), 0);
}

TEST_F(MasterLifecycle, StartsAndStopsUnderTrafficAndLeavesNothingBehind) {
  std::jthread host([this](std::stop_token stop) {
    for (; !stop.stop_requested(); std::this_thread::sleep_for(1ms)) {
      SendFromMaster({"uuid_0", "uuid_1", kMasterId}, "from the host");
      master_.SetMasterInfo("code", "info");
      master_.context().KickServant("nobody", kErrorStopped);
    }
  });
  const size_t threads = ThreadCount();
  const size_t descriptors = DescriptorCount();

  for (int round = 0; round < 5; ++round) {
    Start();
    Inbox<bool> busy;
    const auto chatter = [&, port = Addresses()[0].port()](const std::string& uuid) {
      WirePeer peer(desk_, uuid);
      peer.Dial(panel_.ip(), port);
      peer.ExchangeKeys();
      peer.RequestConnection();
      for (int sid = 1; peer.Next(); ++sid) {
        peer.Send(Command(sid % 2 ? Cmd::kCmdV1 : Cmd::kCmdV2, {"uuid_0", kMasterId}, sid));
        if (sid == 50) busy.Push(true);
      }
    };
    const auto first = std::async(std::launch::async, chatter, "uuid_0");
    const auto second = std::async(std::launch::async, chatter, "uuid_1");
    EXPECT_EQ(busy.TakeAll(2).size(), 2u);
    KelvoConnectionInfo nameless;
    EXPECT_NE(master_.GetConnectionInfo("", nameless), 0) << "listed before it had its id";
    EXPECT_EQ(master_.Stop(), 0);
  }

  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads; }));
  EXPECT_EQ(DescriptorCount(), descriptors);
}

TEST_F(MasterLifecycle, ClosesEveryConnectionWhenItsSessionChanges) {
  const std::function<void()> changes[] = {
      [&] { master_.SetLanBroadcastPort(40000); },
      [&] { master_.context().SetRegion(kKelvoRegion9); },
      [&] { master_.context().SetWanId("room"); },
      [&] { master_.Stop(); },
  };
  for (const auto& change : changes) {
    Start();
    WirePeer& a = Peer("uuid_a");
    ASSERT_EQ(Connect(a), 0);
    change();
    EXPECT_THAT(Outcomes(Cmd::kConnectionClose, a.AwaitClose()), ElementsAre(" 0 -4"));
    master_.Stop();
  }
}

TEST_F(MasterLifecycle, SuspendsAndResumesUnderAnotherId) {
  master_.SetMasterInfo("room 7", "");
  Start();
  WirePeer& a = Join("uuid_a");

  master_.DeActive();
  EXPECT_THAT(Codes(a.AwaitClose()), ElementsAre("1/23"));
  master_.ReActive("u_second");
  ASSERT_TRUE(WaitUntil([&] { return master_.GetSelfMasterInfo().uuid.view() == "u_second"; }));
  ASSERT_TRUE(WaitUntil([&] { return !Addresses().empty(); }));

  ASSERT_EQ(Connect(a), 0);
  a.SendUnnumbered(Command(Cmd::kCmdV1, {"u_second"}, 3, "again"));
  EXPECT_TRUE(application_.Hears("command 3 from uuid_a: again"));
  EXPECT_EQ(master_.GetSelfMasterInfo().master_code.view(), "room 7");

  master_.Stop();
  Start();
  EXPECT_EQ(master_.GetSelfMasterInfo().master_code.view(), "");
}

TEST_F(MasterLifecycle, DescribesItsAirPlayReceiverInAnInfoTextThatIsAnObject) {
  Start(R"({"lan_config": {"airplay_relay_enable": true, "airplay_port": 7000}})");
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a": 1})", R"({"a":1,"airplay_info":{"port":7000,"hwaddr":"","addrs":"10.7.0.1"}})"},
      {"[1, 2]", "[1, 2]"},
      {"plain text", "plain text"},
  };
  for (const auto& [given, published] : cases) {
    master_.context().SetSelfMasterInfo("code", given);
    EXPECT_EQ(master_.GetSelfMasterInfo().master_info.view(), published);
  }
}

TEST_F(MasterLifecycle, CarriesALongInfoTextWholeToServantsAndCutsOnlyThePublicRecord) {
  Start(R"({"lan_config": {"airplay_relay_enable": true, "airplay_port": 7000}})");
  WirePeer& present = Join("uuid_a");
  const auto published = [](char filler) {
    return R"({"notes":")" + std::string(4096, filler) +
           R"(","airplay_info":{"port":7000,"hwaddr":"","addrs":"10.7.0.1"}})";
  };
  master_.context().SetSelfMasterInfo("code", R"({"notes":")" + std::string(4096, 'a') + "\"}");
  EXPECT_EQ(PayloadOf<MasterInfoNotify>(present.Await(Cmd::kMasterInfoNotify)).master_info(),
            published('a'));

  master_.context().SetSelfMasterInfo("code", R"({"notes":")" + std::string(4096, 'b') + "\"}");
  WirePeer& newcomer = Peer("uuid_b");
  OpenLink(newcomer);
  const Packages greeting = newcomer.RequestConnection();
  const auto list =
      PayloadOf<BatchConnectionInfoNotify>(Only(Cmd::kBatchConnectionInfo, greeting).at(0));
  EXPECT_EQ(list.infos(0).info(), published('b'));
  EXPECT_EQ(PayloadOf<MasterInfoNotify>(Only(Cmd::kMasterInfoNotify, greeting).at(0)).master_info(),
            published('b'));
  WirePeer& query = Peer("uuid_q");
  query.request.set_query_flag(true);
  ASSERT_EQ(Connect(query), 0);
  EXPECT_EQ(PayloadOf<MasterInfoNotify>(query.Await(Cmd::kMasterInfoNotify)).master_info(),
            published('b'));

  EXPECT_EQ(master_.GetSelfMasterInfo().master_info.view(), published('b').substr(0, 1022));
}

TEST_F(MasterLifecycle, ForgetsOnlyAWanIdThatTheRelayHasRefused) {
  Start(R"({"wan_config": {"wan_id": "room"}})");
  master_.context().OnTurnException("room", kErrorTurnFailed);
  ASSERT_TRUE(application_.Hears("relay room failed with -73"));
  EXPECT_EQ(master_.context().wan_id(), "room");

  master_.context().OnTurnException("room", kErrorMasterUnreachable);
  ASSERT_TRUE(application_.Hears("relay room failed with -70"));
  EXPECT_EQ(master_.context().wan_id(), "");
}

TEST_F(MasterLifecycle, PassesBroadcastDataOnToItsServantsWhenTheRelaySwitchIsOn) {
  EXPECT_EQ(master_.SetBroadCastData("too early"), kErrorSendRefused);
  Start(R"({"lan_config": {"broadcast_relay_enable": true}})");
  WirePeer& servant = Join("uuid_a");
  EXPECT_EQ(master_.SetBroadCastData("notice"), kErrorNone);

  const auto announcement = PayloadOf<BroadCastNotify>(servant.Await(Cmd::kBroadcastRelay));
  EXPECT_EQ(announcement.data(), "notice");
  EXPECT_EQ(announcement.master_uuid(), kMasterId);
}

TEST_F(MasterLifecycle, ListsTheRunningMastersThatItHears) {
  Start();
  for (const bool running : {false, true}) {
    BroadCastNotify announcement;
    announcement.set_ip("10.7.0.9");
    announcement.set_port(22000);
    announcement.set_is_server_start(running);
    announcement.set_master_uuid(running ? "u_running" : "u_idle");
    master_.context().PostBroadCast(BroadcastInfo({}, announcement));
  }
  ASSERT_TRUE(application_.Hears("masters changed"));
  KelvoMasterInfo known[2];
  ASSERT_EQ(master_.GetAvailableMasterInfos(known, 2), 1);
  EXPECT_EQ(known[0].uuid.view(), "u_running");
  EXPECT_FALSE(known[0].self);
}

}  // namespace
}  // namespace kelvo::test
