#include <gtest/gtest.h>

#include <future>

#include "framework/servant/client/connectors/connector_factory.h"
#include "framework/servant/client/connectors/rudp_connector.h"
#include "framework/servant/client/connectors/tcp_connector.h"
#include "framework/servant/tcpturn/tcp_turn_connector.h"
#include "kelvo/config_manager.h"
#include "scripted_master.h"

namespace kelvo::test {
namespace {

using namespace core;

CmdData Request(std::string msg) { return CmdData(OpType::kRequest, Cmd::kCmdV1, {}, msg); }

std::string HeaderAnnouncing(uint32_t body_size) {
  Header header(OpType::kRequest, Cmd::kCmdV1);
  header.set_body_size(body_size);
  const Header::Bytes bytes = header.Serialize();
  return {bytes.begin(), bytes.end()};
}

class ConnectorTest : public testing::Test {
 protected:
  void Feed(const std::string& bytes) { connector.FeedMsg(bytes.data(), std::ssize(bytes)); }

  ConfigManager config;
  ScriptedMaster master;
  TcpConnector connector{config, master.ip(), master.port(), nullptr};
  CmdData cmd;
};

TEST_F(ConnectorTest, CutsMessagesHoweverTheBytesArrive) {
  const std::string bytes = Request("first").Serialize();
  for (const char byte : bytes) {
    ASSERT_EQ(connector.ReadMsg(cmd), 0);
    connector.FeedMsg(&byte, 1);
  }
  ASSERT_EQ(connector.ReadMsg(cmd), 1);
  EXPECT_EQ(cmd.body().msg(), "first");

  Feed(Request("second").Serialize() + HeaderAnnouncing(0));
  ASSERT_EQ(connector.ReadMsg(cmd), 1);
  EXPECT_EQ(cmd.body().msg(), "second");
  ASSERT_EQ(connector.ReadMsg(cmd), 1);
  EXPECT_FALSE(cmd.body().has_msg()) << "a message without a body inherits none";
  EXPECT_EQ(connector.ReadMsg(cmd), 0);
}

TEST_F(ConnectorTest, RejectsBadFramesAndStartsCleanAfterwards) {
  CmdData enciphered = Request("secret");
  enciphered.set_crypt_peerkey({});
  const std::pair<std::string, int> cases[] = {
      {HeaderAnnouncing(kMaxBodySize), 0},       {HeaderAnnouncing(kMaxBodySize + 1), -1},
      {std::string(Header::size(), '\x7f'), -1}, {enciphered.Serialize(), -1},
      {HeaderAnnouncing(2) + "\xff\xff", -2},
  };
  for (const auto& [bytes, result] : cases) {
    Feed(bytes);
    EXPECT_EQ(connector.ReadMsg(cmd), result);
    connector.ClearBuffer();
    Feed(Request("next").Serialize());
    EXPECT_EQ(connector.ReadMsg(cmd), 1);
  }
}

TEST_F(ConnectorTest, ReadsAFrameWhoseBodyIsABareMessage) {
  ConnectResp sent;
  sent.set_proto_ver(9);
  Feed(HeaderAnnouncing(sent.ByteSizeLong()) + sent.SerializeAsString() + Request("x").Serialize());

  Header header;
  ConnectResp read;
  ASSERT_EQ(connector.ReadMsg(header, read), 1);
  EXPECT_EQ(read.proto_ver(), 9);
  EXPECT_EQ(connector.ReadMsg(cmd), 1) << "what follows is kept";
}

TEST_F(ConnectorTest, DeliversWhatArrivedBeforeTheLinkWentDown) {
  ASSERT_TRUE(connector.Connect());
  EXPECT_EQ(connector.local_ip(), "127.0.0.1");
  const std::string large(100'000, 'x');
  MasterLink link = master.AcceptAny();
  link.Send(Request(large));
  link.Send(Request("last"));
  link.Close();
  ASSERT_TRUE(WaitUntil([&] { return connector.Send("x", 1) < 0; }));

  for (const std::string& expected : {large, std::string("last")}) {
    ASSERT_EQ(connector.Recv(cmd), 1);
    EXPECT_EQ(cmd.body().msg(), expected);
  }
  EXPECT_LT(connector.Select(false, 20'000), 0);
  EXPECT_LT(connector.Recv(cmd), 0);

  connector.Close();
  EXPECT_EQ(connector.Send("x", 1), -1);
  EXPECT_TRUE(connector.Connect());
}

TEST_F(ConnectorTest, HoldsTheMasterBackWhileNothingIsReadAndLosesNothing) {
  ASSERT_TRUE(connector.Connect());
  MasterLink link = master.AcceptAny();
  // More than the ring and the buffers of both sockets can hold.
  constexpr int kPieces = 64;
  const std::string piece = Request(std::string(1024 * 1024, 'x')).Serialize();
  auto flood = std::async(std::launch::async, [&] {
    for (int i = 0; i < kPieces; ++i) link.SendBytes(piece);
    link.Close();
  });
  EXPECT_EQ(flood.wait_for(1500ms), std::future_status::timeout);

  int received = 0;
  while (connector.Select(false, 20'000) > 0) {
    while (connector.Recv(cmd) == 1) ++received;
  }
  EXPECT_EQ(received, kPieces);
  connector.Close();
}

TEST_F(ConnectorTest, SaysWhyADialFailed) {
  master.StopListening();
  EXPECT_FALSE(connector.Connect());
  EXPECT_EQ(connector.last_error(), "Connection refused");
  EXPECT_FALSE(connector.IsWritable());
}

TEST_F(ConnectorTest, ADialWithoutALocalPortFailsWithoutWaitingForItsTime) {
  config.Lock()->mutable_lan_config()->set_listen_attempts(0);
  auto dial = std::async(std::launch::async, [&] { return connector.Connect(60s, false); });
  ASSERT_EQ(dial.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(dial.get());
  EXPECT_EQ(connector.last_error(), "no local port to dial from");
}

TEST_F(ConnectorTest, CancelEndsADialThatWouldWait) {
  master.Mute();
  auto dial = std::async(std::launch::async, [&] { return connector.Connect(60s, false); });
  ASSERT_EQ(dial.wait_for(100ms), std::future_status::timeout);
  connector.Cancel();
  ASSERT_EQ(dial.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(dial.get());
}

// A channel that nothing else claims goes over plain TCP, and only the relayed ones count as such.
TEST(ConnectorFactoryTest, PicksTheConnectorAndTheKindOfLinkByChannel) {
  ConfigManager config;
  const ConnectorOptions options{config, nullptr};
  const auto kind_of = [&](int channel) -> std::string {
    const auto connector = _ConnectorFactory::CreateConnector(
        {static_cast<KelvoChannelType>(channel), "127.0.0.1", 1, "room"}, options);
    if (dynamic_cast<TcpTurnConnector*>(connector.get()) != nullptr) return "turn";
    if (dynamic_cast<RUDPConnector*>(connector.get()) != nullptr) return "rudp";
    return dynamic_cast<TcpConnector*>(connector.get()) != nullptr ? "tcp" : "none";
  };
  const std::tuple<int, std::string, KelvoConnectionType> cases[] = {
      {kChannelTcp, "tcp", kKelvoConnectionDirect}, {kChannelRudp, "rudp", kKelvoConnectionDirect},
      {kChannelTurn, "turn", kKelvoConnectionTurn}, {kChannelRudpNat, "rudp", kKelvoConnectionTurn},
      {4, "tcp", kKelvoConnectionDirect},           {-1, "tcp", kKelvoConnectionDirect},
  };
  for (const auto& [channel, kind, type] : cases) {
    EXPECT_EQ(kind_of(channel), kind) << channel;
    const auto as_channel = static_cast<KelvoChannelType>(channel);
    EXPECT_EQ(_ConnectorFactory::ConvertToConnectionType(as_channel), type) << channel;
    EXPECT_EQ(_ConnectorFactory::IsTurnConnector(as_channel), type == kKelvoConnectionTurn);
  }
}

}  // namespace
}  // namespace kelvo::test
