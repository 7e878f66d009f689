#include "common/net_adaptor.h"
#include "common/proto_utils.h"
#include "networking/net_protocols/kelvo.pb.h"
#include "networking/net_protocols/key_exchange.h"
#include "recording_host.h"
#include "support/resources.h"
#include "support/scratch_dir.h"

namespace kelvo::test {
namespace {

using namespace core;

std::string Closed(int reason) { return "closed " + std::to_string(reason); }

class ServantConnectionTest : public testing::Test {
 protected:
  MasterLink Establish(Servant& servant) {
    MasterLink link = master.Accept();
    request = link.Admit();
    EXPECT_TRUE(servant.Connected());
    EXPECT_TRUE(host.events.Take());
    return link;
  }

  // Everything that the host is still told once the connection has ended.
  Texts LastEvents(Servant& servant) {
    EXPECT_TRUE(WaitUntil([&] { return servant->closed_called(); }));
    return host.events.TakeAll();
  }

  void SendHeartbeatSettings(MasterLink& link, int interval_s, int miss_limit) {
    RemoteConfig config;
    config.set_heartbeat_interval(interval_s);
    config.set_heartbeat_timeout(miss_limit);
    link.SendRequest(Cmd::kRemoteConfig, SerializeMessage(config));
  }

  RecordingHost host;
  ScriptedMaster master;
  ConnectReq request;
};

TEST_F(ServantConnectionTest, IntroducesItselfAndReportsAvailableThenClosed) {
  const ScratchDir logs;
  host.log = std::make_shared<zemba::logger::Logger>();
  host.log->Start(logs.path().c_str());
  Servant servant(host, RecordOf(master));
  MasterLink link = master.Accept();
  request = link.Admit();
  ASSERT_TRUE(servant.Connected());

  EXPECT_EQ(request.uuid(), servant->GetConnUUID());
  EXPECT_TRUE(request.uuid().starts_with("uuid_"));
  EXPECT_EQ(request.info(), "hello");
  EXPECT_EQ(request.remote_ip(), "127.0.0.1");
  EXPECT_EQ(request.proto_ver(), 305);
  EXPECT_EQ(request.os_type(), 4);
  EXPECT_FALSE(request.has_parent_uuid() || request.has_query_flag() || request.reconnect());
  EXPECT_EQ(host.master_id(), kMasterId);
  EXPECT_EQ(host.protover, kVersionWithoutStreams);
  EXPECT_EQ(host.addresses.Take(0ms), Texts{master.ip()});
  EXPECT_EQ(servant->adaptor()->ip(), "127.0.0.1");
  EXPECT_EQ(servant->GetRemotePort(), master.port());

  servant->CloseByReason(kErrorStopped);
  servant->CloseByReason(kErrorTimeout);
  servant->WaitForClear();
  EXPECT_EQ(host.events.TakeAll(), (Texts{"available 1", Closed(kErrorStopped)}));
  EXPECT_FALSE(servant->isConnected() || servant->send(Command("late")));
  EXPECT_FALSE(master.IsDialedWithin(0ms)) << "this master takes no stream connection";

  host.log->Stop();
  const std::string log = logs.Read(zemba::logger::Logger::kFileName);
  EXPECT_NE(log.find("reconnect = false, devicetoken = ***"), std::string::npos);
  EXPECT_NE(log.find("failed_errorcode = -48, closed_reason = -48"), std::string::npos);
  EXPECT_EQ(log.find(request.device_token()), std::string::npos);
}

// A peer that reads the wire strictly in order sees the first heartbeat ahead of the request.
TEST_F(ServantConnectionTest, OpensWithItsKeyAndAPlainHeartbeatThenSendsItsRequestEnciphered) {
  Servant servant(host, RecordOf(master));
  MasterLink link = master.Accept();
  const std::optional<CmdData> offer = link.Read();
  ASSERT_TRUE(offer);
  EXPECT_TRUE(offer->header().Is(OpType::kRequest, Cmd::kKeyExchange));
  const std::optional<CmdData> beat = link.Read();
  ASSERT_TRUE(beat);
  EXPECT_TRUE(beat->header().Is(OpType::kHeartbeat, Cmd::kHeartbeat));
  EXPECT_FALSE(beat->header().encrypted());

  link.AnswerKeys(*offer);
  const std::optional<CmdData> request = link.Read();
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->header().Is(OpType::kRequest, Cmd::kConnectReq));
  EXPECT_TRUE(request->header().encrypted());
}

TEST_F(ServantConnectionTest, EachFailedHandshakeIsReportedOnceWithItsCode) {
  const auto key_reply = [](std::string msg) {
    return [=](MasterLink& link) {
      link.Expect(Cmd::kKeyExchange);
      link.Send(CmdData(OpType::kResponse, Cmd::kKeyExchange, {}, msg));
    };
  };
  const auto after_request = [](std::function<void(MasterLink&)> step) {
    return [=](MasterLink& link) {
      link.ExchangeKeys();
      link.ReadRequest();
      step(link);
    };
  };
  const CmdData garbled_response(OpType::kResponse, Cmd::kConnectResp, {}, "\xff");
  const std::pair<std::function<void(MasterLink&)>, int> cases[] = {
      {key_reply("\xff"), -76},
      {key_reply(MakeKeyExchange(OpType::kResponse, {}).body().msg()), -75},
      {after_request([&](MasterLink& link) { link.Send(garbled_response); }), -76},
      {after_request([](MasterLink& link) { link.Respond(305, -43); }), -43},
      {after_request([](MasterLink& link) { link.Kick(-10002); }), -10002},
      {after_request([](MasterLink& link) { link.Kick(0); }), -45},
  };
  for (const auto& [script, code] : cases) {
    Servant servant(host, RecordOf(master));
    MasterLink link = master.Accept();
    script(link);
    EXPECT_FALSE(servant.Connected());
    EXPECT_EQ(host.events.TakeAll(), Texts{Closed(code)});
  }
}

TEST_F(ServantConnectionTest, FailsWhenNoAddressAnswers) {
  host.remote()->set_connect_timeout(1);
  host.remote()->set_retry_attempts(2);
  master.StopListening();
  MasterInfoInternal unknown_wan_id;
  unknown_wan_id.set_wanid("room");

  for (const MasterInfoInternal& record : {RecordOf(master), unknown_wan_id}) {
    Servant servant(host, record);
    EXPECT_FALSE(servant->send(Command("early")));
    EXPECT_FALSE(servant.Connected());
    EXPECT_EQ(host.events.TakeAll(), Texts{Closed(-70)});
  }
}

TEST_F(ServantConnectionTest, TakesTheBestAddressThatAnswers) {
  host.remote()->set_connect_timeout(1);
  ScriptedMaster dead, worse;
  dead.StopListening();
  MasterInfoInternal record = RecordOf(dead);
  for (const auto* at : {&master, &worse}) {
    record.ip_addresses().emplace_back(kChannelTcp, at->ip(), at->port());
  }
  Servant servant(host, record);
  const MasterLink link = Establish(servant);
  EXPECT_EQ(servant->GetRemotePort(), master.port());
}

// A refusal settles a probe as an acceptance does; only a better address that has yet to answer is
// worth the rest of the connect timeout.
TEST_F(ServantConnectionTest, TheRaceWaitsOnlyForABetterAddressThatHasNotAnswered) {
  constexpr auto kTimeout = 2s;
  enum Role { kRefusing, kAnswering, kSilent };
  ScriptedMaster refusing, silent;
  refusing.StopListening();
  silent.Mute();
  struct Case {
    const char* name;
    std::vector<Role> addresses;
    bool joins;
    bool outwaits_timeout;
  };
  const Case cases[] = {
      {"nothing to probe", {}, false, false},
      {"refused alone", {kRefusing}, false, false},
      {"refused, then answering", {kRefusing, kAnswering}, true, false},
      {"answering, then silent", {kAnswering, kSilent}, true, false},
      {"silent, then answering", {kSilent, kAnswering}, true, true},
  };
  for (const auto& [name, addresses, joins, outwaits_timeout] : cases) {
    SCOPED_TRACE(name);
    // A master of each case's own: a servant whose link ends redials before it goes.
    ScriptedMaster answering;
    const ScriptedMaster* const masters[] = {&refusing, &answering, &silent};
    RecordingHost patient_host;
    patient_host.remote()->set_connect_timeout(kTimeout.count());
    MasterInfoInternal record;
    record.set_uuid(kMasterId);
    for (const Role role : addresses) {
      record.ip_addresses().emplace_back(kChannelTcp, masters[role]->ip(), masters[role]->port());
    }

    const Stopwatch watch;
    Servant servant(patient_host, record);
    if (joins) {
      MasterLink link = answering.Accept();
      link.Admit();
      EXPECT_TRUE(servant.Connected());
      EXPECT_EQ(servant->GetRemotePort(), answering.port());
    } else {
      EXPECT_FALSE(servant.Connected());
      EXPECT_EQ(patient_host.events.TakeAll(), Texts{Closed(kErrorMasterUnreachable)});
    }
    if (outwaits_timeout) {
      EXPECT_GE(watch.elapsed(), kTimeout);
    } else {
      EXPECT_LT(watch.elapsed(), kTimeout);
    }
  }
}

TEST_F(ServantConnectionTest, PausesBetweenLinksThatAreAcceptedAndDroppedThenGivesUp) {
  Servant servant(host, RecordOf(master));
  MasterLink first = master.Accept();
  const Stopwatch watch;
  first.Close();
  master.Accept().Close();
  master.Accept().Close();
  EXPECT_FALSE(servant.Connected());
  EXPECT_GE(watch.elapsed(), 150ms);
  EXPECT_EQ(host.events.TakeAll(), Texts{Closed(-11)});
  EXPECT_FALSE(master.IsDialedWithin(0ms));
}

TEST_F(ServantConnectionTest, GivesAMasterSixSecondsToAcceptWhetherItIsMuteOrHangsUp) {
  RecordingHost patient_host;
  patient_host.remote()->set_retry_delay_ms(10'000);
  ScriptedMaster rude;
  const Stopwatch watch;
  Servant ignored(host, RecordOf(master));
  Servant dropped(patient_host, RecordOf(rude));
  const MasterLink mute = master.Accept();
  rude.Accept().Close();

  for (Servant* servant : {&dropped, &ignored}) {
    EXPECT_FALSE(servant->Connected());
    EXPECT_GT(watch.elapsed(), 6s);
    EXPECT_EQ((*servant)->closed_reason(), -45);
  }
  EXPECT_LT(watch.elapsed(), 9s) << "the next heartbeat would have been missed by now";
}

TEST_F(ServantConnectionTest, OutwaitsTheCommandsThatAReconnectBringsAheadOfItsResponse) {
  host.remote()->set_heartbeat_interval(1);
  host.remote()->set_heartbeat_timeout(15);
  const auto reconnect = [&](Servant& servant) {
    Establish(servant).Close();
    MasterLink link = master.Accept();
    link.ExchangeKeys();
    link.ReadRequest();
    return link;
  };
  Servant after_whole(host, RecordOf(master));
  MasterLink whole = reconnect(after_whole);
  whole.SendRequest(Cmd::kCmdV1Arrive, "whole", /*seq=*/1);

  Servant within_long(host, RecordOf(master));
  MasterLink parts = reconnect(within_long);
  const std::string bytes = CmdData(OpType::kRequest, Cmd::kCmdV1Arrive, "", "parts").Serialize();
  parts.SendBytes(bytes.substr(0, bytes.size() - 1));

  // Past the limit of a handshake, and the missed heartbeat that would enforce it.
  ASSERT_FALSE(host.events.Take(9s));
  parts.SendBytes(bytes.substr(bytes.size() - 1));
  whole.Respond(kVersionWithoutStreams);
  parts.Respond(kVersionWithoutStreams);
  EXPECT_EQ(host.commands.TakeAll(2).size(), 2u);
  EXPECT_TRUE(WaitUntil([&] {
    return after_whole->IsConnectionEstablished() && within_long->IsConnectionEstablished();
  }));
}

TEST_F(ServantConnectionTest, ACloseEndsTheSearchForAnAddressAndLeavesNothingBehind) {
  host.remote()->set_connect_timeout(60);
  master.StopListening();
  // A sanitizer starts a thread of its own along with the first.
  std::thread([] {}).join();
  const size_t descriptors = DescriptorCount();
  const size_t threads = ThreadCount();
  const Stopwatch watch;
  {
    Servant servant(host, RecordOf(master));
    ASSERT_TRUE(WaitUntil([&] { return DescriptorCount() > descriptors; }));
    servant->CloseByReason(kErrorStopped);
    servant->Join();
    EXPECT_FALSE(servant.Connected());
  }
  EXPECT_LT(watch.elapsed(), kPatience);
  EXPECT_EQ(host.events.TakeAll(), Texts{Closed(kErrorStopped)});
  EXPECT_EQ(DescriptorCount(), descriptors);
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }));
}

// From the master's notice on, nothing more leaves, so no command is taken for it, though the end
// is reported only after the goodbye.
TEST_F(ServantConnectionTest, AKickEndsItWithTheMastersReason) {
  for (const auto& [reason, reported] :
       {std::pair<std::optional<int>, int>{-51, -51}, {std::nullopt, -4}}) {
    Servant servant(host, RecordOf(master));
    MasterLink link = Establish(servant);
    link.Kick(reason);
    EXPECT_TRUE(WaitUntil([&] {
      const bool told = host.events.size() > 0;
      return !servant->send(Command("late")) && !told;
    }));
    link.Close();
    EXPECT_EQ(LastEvents(servant), Texts{Closed(reported)});
  }
}

TEST_F(ServantConnectionTest, RedialsARelayOnlyWhileTheMasterShowsSignsOfLife) {
  const std::pair<int64_t, int> cases[] = {{0, 3}, {INT64_MAX, 1}};
  for (const auto& [since_broadcast_ms, dials] : cases) {
    host.since_broadcast_ms = since_broadcast_ms;
    ScriptedMaster relay;
    MasterInfoInternal record;
    record.ip_addresses().emplace_back(kChannelTurn, relay.ip(), relay.port(), "room");
    Servant servant(host, record);
    MasterLink link = relay.Accept();
    link.AcceptRelayLogin();
    link.Admit();
    ASSERT_EQ(host.events.Take(), "available 2");
    EXPECT_EQ(host.addresses.size(), 0u);

    relay.StopListening();
    link.Close();
    Texts expected(dials, "relay room -70");
    expected.insert(expected.end(), {Closed(-11), "relay room -73"});
    EXPECT_EQ(LastEvents(servant), expected);
  }
}

TEST_F(ServantConnectionTest, ANotedSignOfLifeKeepsTheRedialsGoingWithoutBroadcasts) {
  host.since_broadcast_ms = INT64_MAX;
  host.remote()->set_heartbeat_timeout(15);
  Servant servant(host, RecordOf(master));
  MasterLink link = Establish(servant);
  servant->SetHBActive(true);

  master.StopListening();
  link.Close();
  EXPECT_EQ(LastEvents(servant), Texts{Closed(-11)});
  EXPECT_EQ(host.broadcast_lookups, 3);
}

TEST_F(ServantConnectionTest, ReportsCongestionWhenHeartbeatsComeBackSlowly) {
  host.remote()->set_heartbeat_interval(0);
  host.remote()->set_congestion_window(2);
  Servant servant(host, RecordOf(master));
  MasterLink link = Establish(servant);

  HeartBeatDelay beat;
  for (int slow_answers = 0;; ++slow_answers) {
    ASSERT_TRUE(ParseMessage(link.ExpectHeartbeat().body().msg(), beat));
    if (slow_answers == 2) break;
    HeartBeatAck answer;
    answer.set_timestamp(beat.timestamp() - std::chrono::nanoseconds(300ms).count());
    link.Send(CmdData(OpType::kHeartbeatAck, Cmd::kHeartbeat, {}, SerializeMessage(answer)));
  }
  EXPECT_GE(beat.delay(), 300u);
  EXPECT_TRUE(host.statuses.TakeIf([](auto status) { return status == kKelvoNetworkCongested; }));
  EXPECT_EQ(host.time_deltas.size(), 0u) << "the answers did not tell the time";
}

TEST_F(ServantConnectionTest, ConsumesItsOwnCommandsAndHandsTheOthersOn) {
  Servant servant(host, RecordOf(master));
  MasterLink link = Establish(servant);
  SendHeartbeatSettings(link, 8, 3);
  for (const Cmd cmd : {Cmd::kRemoteConfig, Cmd::kSessionNatInfo, Cmd::kTurnsrvConnectDirected}) {
    link.SendRequest(cmd, "\xff");
  }
  link.Send(CmdData(OpType::kHeartbeat, Cmd::kHeartbeat));
  link.SendRequest(Cmd::kCmdV1Arrive, std::string("a\0b", 3));

  const CmdData answer = link.Expect(Cmd{});
  EXPECT_EQ(answer.header().op(), OpType::kHeartbeatAck);
  EXPECT_EQ(answer.header().body_size(), 0u);
  EXPECT_EQ(host.commands.Take().value().body().msg(), std::string("a\0b", 3));
  EXPECT_EQ(host.config().remote().heartbeat_interval(), 8);
  EXPECT_EQ(host.config().remote().retry_delay_ms(), 50u) << "the settings are merged";
}

TEST_F(ServantConnectionTest, FollowsTheMastersClockAndRedialsWhenHeartbeatsGoUnanswered) {
  Servant servant(host, RecordOf(master));
  MasterLink link = Establish(servant);
  SendHeartbeatSettings(link, 0, 1);

  HeartBeatDelay beat;
  ASSERT_TRUE(ParseMessage(link.ExpectHeartbeat().body().msg(), beat));
  HeartBeatAck answer;
  answer.set_timestamp(beat.timestamp());
  answer.set_servertimestamp(zemba::WallMilliseconds() + 3'600'000);
  link.Send(CmdData(OpType::kHeartbeatAck, Cmd::kHeartbeat, {}, SerializeMessage(answer)));
  EXPECT_NEAR(host.time_deltas.Take().value(), 3'600'000, 2000);

  EXPECT_EQ(link.CountUntilEnd(Cmd::kHeartbeat), 1);
  EXPECT_EQ(host.statuses.Take(0ms), kKelvoNetworkUnresponsive);
  EXPECT_TRUE(master.Accept().Admit().reconnect());
  EXPECT_EQ(host.events.size(), 0u);
}

}  // namespace
}  // namespace kelvo::test
