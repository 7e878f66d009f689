#include "common/proto_utils.h"
#include "framework/servant/client/servant_try_connect.h"
#include "networking/net_protocols/kelvo.pb.h"
#include "recording_host.h"

namespace kelvo::test {
namespace {

using namespace core;

class StreamConnectionTest : public testing::Test {
 protected:
  StreamConnectionTest() {
    control_request = control.Admit(kProtocolVersion);
    EXPECT_TRUE(servant.Connected());
  }

  // Returns once the servant has seen the response, as it acknowledges what follows it.
  ConnectReq AdmitStreams(MasterLink& link) {
    ConnectReq request = link.Admit(kProtocolVersion);
    link.SendRequest(Cmd::kCmdV1Arrive, "dropped", ++seq_);
    link.Expect(Cmd::kMsgAck);
    return request;
  }

  void ExpectStreamsOn(MasterLink& link) {
    for (const bool queued : {true, false}) {
      ASSERT_TRUE(servant->SendStream(Command("frame", Cmd::kStream), queued));
      const CmdData stream = link.Expect(Cmd::kStream);
      EXPECT_EQ(stream.body().msg(), "frame");
      EXPECT_TRUE(stream.header().encrypted());
      EXPECT_EQ(stream.header().seq() + stream.body().pri_seq(), 0u);
    }
  }

  RecordingHost host;
  ScriptedMaster master;
  Servant servant{host, RecordOf(master)};
  MasterLink control = master.Accept();
  ConnectReq control_request;

 private:
  uint32_t seq_ = 0;
};

TEST_F(StreamConnectionTest, CarriesTheStreamsOnceItIsUpAndEndsWithItsOwner) {
  MasterLink streams = master.Accept();
  ExpectStreamsOn(control);

  const ConnectReq request = AdmitStreams(streams);
  EXPECT_EQ(request.parent_uuid(), control_request.uuid());
  EXPECT_NE(request.uuid(), control_request.uuid());
  EXPECT_EQ(request.device_token(), control_request.device_token());
  EXPECT_EQ(request.connector_type(), 2);
  ExpectStreamsOn(streams);

  control.Close();
  control = master.Accept();
  EXPECT_FALSE(control.Admit(kProtocolVersion).has_parent_uuid());
  ExpectStreamsOn(streams);

  servant->CloseByReason(kErrorStopped);
  servant->WaitForClear();
  EXPECT_EQ(host.events.TakeAll(), (Texts{"available 1", "closed -48"}));
  EXPECT_EQ(streams.CountUntilEnd(Cmd::kConnectionClose), 1);
  EXPECT_EQ(host.commands.size(), 0u);
  EXPECT_FALSE(master.IsDialedWithin(0ms));
}

TEST_F(StreamConnectionTest, LeavesTheStreamsToTheControlLinkWhileRefusedOrEnded) {
  MasterLink streams = master.Accept();
  AdmitStreams(streams);
  ExpectStreamsOn(streams);

  streams.Close();
  streams = master.Accept();
  streams.ExchangeKeys();
  EXPECT_TRUE(streams.ReadRequest().reconnect());
  const Stopwatch watch;
  streams.Respond(kProtocolVersion, kErrorConnectRefused);
  streams.CountUntilEnd(Cmd::kStream);
  ExpectStreamsOn(control);

  streams = master.Accept();
  EXPECT_GE(watch.elapsed(), 3s);
  AdmitStreams(streams);
  ExpectStreamsOn(streams);

  streams.Send(CmdData(OpType::kHeartbeat, Cmd::kConnectionClose));
  streams.Expect(Cmd::kConnectionClose);
  ExpectStreamsOn(control);
  EXPECT_EQ(host.events.TakeAll(), Texts{"available 1"});
}

TEST_F(StreamConnectionTest, ReleasesABlockedSenderWhenItCannotBeDialedAgain) {
  MasterLink streams = master.Accept();
  AdmitStreams(streams);
  std::atomic<bool> enough{false};
  auto sender = std::async(std::launch::async, [&] {
    const OutgoingCommand piece = Command(std::string(256 * 1024, 's'), Cmd::kStream);
    while (!enough && servant->SendStream(piece, true)) continue;
  });
  streams.Expect(Cmd::kStream);

  master.StopListening();
  streams.Close();
  EXPECT_NO_THROW(control.Expect(Cmd::kStream));
  enough = true;
  servant->Close();
}

TEST_F(StreamConnectionTest, NeverAsksWithoutAKeyAndStartsOverAfterABadOne) {
  MasterLink streams = master.Accept();
  streams.Expect(Cmd::kKeyExchange);
  // Longer than a control link waits before it asks in the clear. A stream link must not ask at
  // all, and the count below sees whatever it sent meanwhile.
  std::this_thread::sleep_for(700ms);
  streams.Send(CmdData(OpType::kResponse, Cmd::kKeyExchange, {}, "\xff"));
  EXPECT_EQ(streams.CountUntilEnd(Cmd::kConnectReq), 0);

  streams = master.Accept();
  EXPECT_FALSE(AdmitStreams(streams).reconnect());
  EXPECT_TRUE(servant->IsConnectionEstablished());
}

TEST(RelayedStreamConnectionTest, DialsTheStreamRelayThatTheMasterNamedLast) {
  RecordingHost host;
  ScriptedMaster relay, first, second;
  MasterInfoInternal record;
  record.set_uuid(kMasterId);
  record.ip_addresses().emplace_back(kChannelTurn, relay.ip(), relay.port(), "room");
  record.set_stream_turn_id("room streams");
  record.set_stream_turn_ip(first.ip());
  record.set_stream_turn_port(static_cast<uint16_t>(first.port()));
  Servant servant(host, record);
  MasterLink control = relay.Accept();
  control.AcceptRelayLogin();
  control.Admit(kProtocolVersion);
  MasterLink streams = first.Accept();

  record.set_stream_turn_port(static_cast<uint16_t>(second.port()));
  host.known_master.write(record);
  streams.Close();
  EXPECT_TRUE(second.IsDialedWithin(kPatience));
  EXPECT_FALSE(first.IsDialedWithin(0ms));
  EXPECT_EQ(host.events.TakeAll(), Texts{"available 2"}) << "the stream link raises nothing";
}

class TrialConnectionTest : public testing::Test {
 protected:
  std::future<bool> Visit(Duration timeout = kPatience) {
    return std::async(std::launch::async, [=, this] { return trial.connect(-45, timeout); });
  }

  static void SendInfo(MasterLink& link, const std::string& code) {
    MasterInfoNotify notice;
    notice.set_uuid(kMasterId);
    notice.set_addr("0|somewhere");
    notice.set_master_info("room 4");
    notice.set_master_code(code);
    link.SendRequest(Cmd::kMasterInfoNotify, SerializeMessage(notice));
  }

  RecordingHost host;
  ScriptedMaster master;
  KelvoServantTryConnect trial{host, RecordOf(master), "hello"};
};

TEST_F(TrialConnectionTest, FetchesTheInformationEvenOfAMasterThatRefusesIt) {
  auto visited = Visit();
  MasterLink link = master.Accept();
  link.ExchangeKeys();
  const CmdData sent = link.Read().value();
  ConnectReq request;
  ASSERT_TRUE(ParseMessage(sent.body().msg(), request));
  EXPECT_FALSE(sent.header().encrypted());
  EXPECT_TRUE(request.uuid().starts_with("uid_"));
  EXPECT_TRUE(request.query_flag() && request.reconnect());

  link.Respond(kProtocolVersion, kErrorConnectRefused);
  EXPECT_EQ(visited.wait_for(100ms), std::future_status::timeout);
  SendInfo(link, "first");
  ASSERT_TRUE(visited.get());

  SendInfo(link, "second");
  link.SendRequest(Cmd::kRemoteConfig, "dropped", 1);
  EXPECT_FALSE(link.Expect(Cmd::kMsgAck).header().encrypted());
  const KelvoMasterInfo info = trial.queried_master_info();
  EXPECT_EQ(info.uuid.view(), kMasterId);
  EXPECT_EQ(info.master_info.view(), "room 4");
  EXPECT_EQ(info.master_code.view(), "first");
  EXPECT_EQ(trial.last_error(), "connect success, req sent");

  ASSERT_TRUE(trial.SendMsgNoAck(Command("note")));
  EXPECT_EQ(link.Expect(Cmd::kCmdV1).header().seq(), 0u);
  trial.Close();
  EXPECT_FALSE(link.Read()) << "it says no goodbye";
  EXPECT_EQ(host.protover, 0);
}

TEST_F(TrialConnectionTest, DoesNotWaitForTheInformationOfAnOldMaster) {
  auto visited = Visit();
  MasterLink link = master.Accept();
  link.Admit(kVersionWithoutStreams);
  EXPECT_TRUE(visited.get());
  EXPECT_FALSE(trial.MasterInfoGot());

  master.StopListening();
  link.Close();
  ASSERT_TRUE(WaitUntil([&] { return trial.closed_called(); }));
  EXPECT_EQ(trial.closed_reason(), kErrorTimeout);
  EXPECT_EQ(trial.last_error(), "Connection refused");
}

TEST_F(TrialConnectionTest, GivesUpAtItsTimeout) {
  EXPECT_FALSE(Visit(100ms).get());
  EXPECT_EQ(trial.closed_reason(), kErrorTimeout);
}

TEST_F(TrialConnectionTest, FailsWhenNoAddressAnswers) {
  master.StopListening();
  EXPECT_FALSE(Visit().get());
  EXPECT_EQ(trial.closed_reason(), kErrorNotEstablished);
}

}  // namespace
}  // namespace kelvo::test
