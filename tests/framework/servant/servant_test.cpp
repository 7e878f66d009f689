// What whole-session tests cannot reach: a master that misbehaves, and the engine's parts.
#include <gmock/gmock.h>

#include "common/proto_utils.h"
#include "framework/master/kelvo_master.h"
#include "framework/servant/client/servant_try_connect.h"
#include "framework/servant/kelvo_servant.h"
#include "framework/servant/master_choice.h"
#include "networking/net_protocols/kelvo.pb.h"
#include "networking/net_protocols/key_exchange.h"
#include "servant_fixture.h"
#include "support/network.h"

namespace kelvo::test {
namespace {

using namespace core;
using SocketUtils::IpAddress;
using testing::ElementsAre;
using testing::IsEmpty;

TEST_F(ServantTest, DeliversOnlyItsOwnCommandsAndConfirmsARepeatWithoutDeliveringIt) {
  MasterLink link = Join();
  link.Send(Request(Cmd::kCmdV1Arrive, {}, "to nobody", 1));
  link.Send(Request(Cmd::kCmdV1Arrive, {"other", uuid_}, "to another", 2));
  link.Send(Request(Cmd::kCmdV1Arrive, {uuid_, "other"}, "first", 3));
  link.Send(Request(Cmd::kCmdV1Arrive, {uuid_}, "repeat", 3));
  link.Send(Request(Cmd::kCmdV1Arrive, {uuid_}, "last", 4));

  EXPECT_THAT(events_.TakeAll(2), ElementsAre("first", "last"));
  for (const int64_t sid : {3, 3, 4}) {
    const Body confirmation = link.Expect(Cmd::kCmdConfirm).body();
    EXPECT_EQ(confirmation.sid(), sid);
    EXPECT_EQ(confirmation.sender(), uuid_);
    EXPECT_THAT(confirmation.targets(), ElementsAre("sender"));
  }
}

// So does a master that takes back a connection whose first response was lost.
TEST_F(ServantTest, CommandsAheadOfTheResponseFollowTheParticipantsAndTheAvailableEvent) {
  servant_.Connect(RecordOf(master_).EncodeAddressToString(), "");
  MasterLink link = master_.Accept();
  link.ExchangeKeys();
  const std::string uuid = link.ReadRequest().uuid();
  link.Send(Request(Cmd::kCmdV1Arrive, {uuid}, "ahead", 1));
  BatchConnectionInfoNotify participants;
  participants.add_infos()->set_uuid(kMasterId);
  link.Send(Request(Cmd::kBatchConnectionInfo, {uuid}, SerializeMessage(participants)));
  link.Respond(kVersionWithoutStreams);
  link.Send(Request(Cmd::kCmdV1Arrive, {uuid}, "behind", 2));

  EXPECT_THAT(events_.TakeAll(4),
              ElementsAre(std::string("participant ") + kMasterId, "available", "ahead", "behind"));
  EXPECT_EQ(link.Expect(Cmd::kCmdConfirm).body().sid(), 1);
}

TEST_F(ServantTest, EndOfAConnectionThatAListenerRefusedIsAFailure) {
  answer_ = -1;
  MasterLink link = Join();
  link.Kick(-77);
  EXPECT_EQ(events_.Take(), "failed -77");
}

// A host learns of each way that a master can turn the servant away once, and by its code.
TEST_F(ServantTest, EachRefusalToAdmitTheServantIsOneFailure) {
  const auto key_reply = [](std::string msg) {
    return [=](ScriptedMaster& master) {
      MasterLink link = master.Accept();
      link.Expect(Cmd::kKeyExchange);
      link.Send(CmdData(OpType::kResponse, Cmd::kKeyExchange, {}, msg));
      return link;
    };
  };
  const auto refuse = [](ScriptedMaster& master) {
    MasterLink link = master.Accept();
    link.ExchangeKeys();
    link.ReadRequest();
    link.Respond(kVersionWithoutStreams, kErrorConnectRefused);
    return link;
  };
  const auto hang_up_each_time = [](ScriptedMaster& master) {
    MasterLink link = master.Accept();
    for (int redial = 0; redial < 2; ++redial) {
      link.Close();
      link = master.Accept();
    }
    link.Close();
    return link;
  };
  const std::pair<std::function<MasterLink(ScriptedMaster&)>, int> cases[] = {
      {key_reply("\xff"), kErrorBadHandshake},
      {key_reply(MakeKeyExchange(OpType::kResponse, {}).body().msg()), kErrorBadPackage},
      {refuse, kErrorConnectRefused},
      {hang_up_each_time, kErrorTimeout},
  };
  for (const auto& [script, code] : cases) {
    ASSERT_EQ(servant_.Connect(RecordOf(master_).EncodeAddressToString(), ""), 0);
    const MasterLink link = script(master_);
    EXPECT_EQ(events_.Take(), "failed " + std::to_string(code));
    EXPECT_FALSE(events_.Take(1s)) << code;
  }
}

TEST_F(ServantTest, RelayedAnnouncementGetsTheAddressOfTheLink) {
  MasterLink link = Join();
  BroadCastNotify notify;
  notify.set_ip("192.0.2.1");
  notify.set_port(1);
  notify.set_master_uuid("not started");
  link.Send(Request(Cmd::kBroadcastRelay, {uuid_}, SerializeMessage(notify)));
  notify.set_master_uuid("started");
  notify.set_is_server_start(true);
  link.Send(Request(Cmd::kBroadcastRelay, {uuid_}, SerializeMessage(notify)));

  ASSERT_EQ(events_.Take(), "masters");
  KelvoMasterInfo known[2];
  ASSERT_EQ(servant_.GetAvailableMasterInfos(known, 2), 1);
  EXPECT_EQ(known[0].uuid.view(), "started");
  EXPECT_EQ(known[0].addresses.view(), RecordOf(master_).EncodeAddressToString());
}

TEST_F(ServantTest, AnnouncementOverARelayKeepsTheRelaysId) {
  MasterInfoInternal relayed;
  relayed.AddIpAddress(IpAddress(kChannelTurn, master_.ip(), master_.port(), "room"));
  servant_.Connect(relayed.EncodeAddressToString(), "");
  MasterLink link = master_.Accept();
  link.AcceptRelayLogin();
  const std::string uuid = link.Admit().uuid();
  BroadCastNotify notify;
  notify.set_ip("192.0.2.1");
  notify.set_port(1);
  notify.set_master_uuid("started");
  notify.set_is_server_start(true);
  ASSERT_EQ(events_.Take(), "available");
  link.Send(Request(Cmd::kBroadcastRelay, {uuid}, SerializeMessage(notify)));

  ASSERT_EQ(events_.Take(), "masters");
  MasterInfoInternal known;
  ASSERT_TRUE(servant_.context().master_info_manager().FindByWanId("room", known));
  EXPECT_EQ(known.ip_addresses(), relayed.ip_addresses());
}

TEST(MasterChoiceTest, AutoConnectTriesTheFresherOfTheWantedKindsFirst) {
  std::chrono::milliseconds now;
  MasterInfoManager known([] { return ""; }, [&] { return now; });
  const auto hear = [&](const std::string& uuid, KelvoMasterType type, Duration ago) {
    MasterInfoInternal master;
    master.set_uuid(uuid);
    master.set_master_type(type);
    master.AddIpAddress(IpAddress(kChannelTcp, uuid, 1));
    now = WallTime() - ago;
    known.Add(master, /*self=*/false);
  };
  const auto candidates = [&](const std::set<KelvoMasterType>& wanted) {
    Texts uuids;
    for (const auto& master : AutoConnectCandidates(known, wanted)) uuids.push_back(master.uuid());
    return uuids;
  };

  hear("stale", kKelvoMasterLan, 16s);
  EXPECT_THAT(candidates({kKelvoMasterBoth}), IsEmpty());
  hear("lan", kKelvoMasterLan, 2s);
  hear("wan", kKelvoMasterWan, 0s);
  EXPECT_THAT(candidates({kKelvoMasterBoth}), ElementsAre("wan", "lan"));
  EXPECT_THAT(candidates({kKelvoMasterLan}), ElementsAre("lan"));
  EXPECT_THAT(candidates({}), IsEmpty());
}

TEST(LocalAdaptorsTest, ReportsArrivalsNewAddressesAndLosses) {
  LocalAdaptors adaptors;
  const auto list = [&](const std::string& ip, bool alive) {
    zemba::Mapper<std::string, NetAdaptor> table;
    table.ReplaceGet("eth", "eth", ip, "255.0.0.0", "", kAdaptorGeneric, alive, 0u);
    return adaptors.Update(table, nullptr);
  };

  EXPECT_FALSE(list("10.0.0.1", false).any());
  EXPECT_FALSE(list("0.0.0.0", true).any());
  EXPECT_EQ(list("10.0.0.1", true).added.size(), 1u);
  EXPECT_FALSE(list("10.0.0.1", true).any());
  EXPECT_EQ(list("10.0.0.2", true).readdressed.at(0).ip(), "10.0.0.1");
  EXPECT_EQ(adaptors.usable().at(0).ip(), "10.0.0.2");
  EXPECT_EQ(list("10.0.0.2", false).lost.size(), 1u);
  EXPECT_THAT(adaptors.usable(), IsEmpty());
}

TEST(TrialVisitTest, FetchesTheInformationOfARealMasterWithoutJoiningIt) {
  Lan lan;
  KelvoMaster master;
  master.SetMasterInfo("1234", "room 7");
  ASSERT_EQ(lan.AddHost("10.0.0.1/24").Run([&] { return master.Start(); }), 0);
  MasterInfoInternal record;
  ASSERT_TRUE(WaitUntil([&] {
    record.ParseAddressFromEncodedString(master.GetSelfMasterInfo().addresses);
    return !record.ip_addresses().empty();
  }));

  const auto visit = lan.AddHost("10.0.0.2/24").Enter();
  RecordingHost host;
  KelvoServantTryConnect trial(host, record, "");
  ASSERT_TRUE(trial.connect(kErrorNotEstablished, kPatience));
  EXPECT_EQ(trial.queried_master_info().master_code.view(), "1234");
  EXPECT_EQ(trial.queried_master_info().master_info.view(), "room 7");
  KelvoConnectionInfo visitor;
  EXPECT_EQ(master.GetConnectionInfo(trial.GetConnUUID().c_str(), visitor),
            kErrorConnectionNotFound);
}

}  // namespace
}  // namespace kelvo::test
