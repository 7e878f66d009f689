#include "framework/servant/client/link_engine.h"

#include "framework/servant/client/connectors/tcp_connector.h"
#include "recording_host.h"

namespace kelvo::test {
namespace {

using namespace core;

// Takes the bytes of a link a few at a time, and no more than it has been allowed.
class TricklingConnector : public TcpConnector {
 public:
  using TcpConnector::TcpConnector;

  int Send(const char* data, int len) override {
    const int taken = std::min({len, 7, allowance.load()});
    allowance -= taken;
    return taken > 0 ? TcpConnector::Send(data, taken) : 0;
  }
  std::ptrdiff_t SendAll(std::span<const SharedBytes> messages, size_t skip) override {
    return AbstractConnector::SendAll(messages, skip);
  }
  bool IsWritable() override { return allowance > 0 && TcpConnector::IsWritable(); }

  std::atomic<int> allowance{100'000};
};

// The plainest owner: it redials at once, whatever has happened.
class LinkEngineTest : public testing::Test, private LinkOwner {
 protected:
  void TearDown() override { engine.Join(); }

  MasterLink Establish() {
    engine.Start();
    return Readmit(master);
  }

  MasterLink Readmit(ScriptedMaster& at) {
    MasterLink link = at.Accept();
    request = link.Admit();
    EXPECT_TRUE(accepted.Take());
    return link;
  }

  void Send(const std::string& data, Cmd cmd = Cmd::kCmdV1) {
    ASSERT_TRUE(engine.outbox().Send(Command(data, cmd), [=, this](const char* to, int error) {
      results.Push(data + " " + to + " " + std::to_string(error));
    }));
  }

  RecordingHost host;
  ScriptedMaster master;
  ConnectReq request;
  Inbox<bool> accepted;
  Inbox<std::string> handled;
  Inbox<std::string> results;
  std::atomic<int> ticks{0};
  LinkEngine engine{host, *this, {}};

 private:
  LinkTarget NextTarget() override { return {kChannelTcp, master.ip(), master.port()}; }
  Redial OnDialFailed(const DialFailure&) override { return 1h; }
  void OnHandshakeFailed(int error) override { engine.Close(error); }
  Redial OnHandshakeLost(int) override { return 0ms; }
  void OnConnectResponse(const ConnectResp& response) override {
    host.protover = response.proto_ver();
    accepted.Push(true);
  }
  void OnCommand(CmdData& cmd) override {
    if (cmd.body().msg() == "too much") throw std::bad_alloc();
    handled.Push(cmd.body().msg());
  }
  void OnTick() override { ++ticks; }
};

TEST_F(LinkEngineTest, SendsAPlainRequestWhenTheKeyExchangeStaysUnanswered) {
  const Stopwatch watch;
  engine.Start();
  MasterLink link = master.Accept();
  link.Expect(Cmd::kKeyExchange);
  EXPECT_FALSE(link.Expect(Cmd::kConnectReq).header().encrypted());
  EXPECT_GE(watch.elapsed(), 500ms);
}

TEST_F(LinkEngineTest, HandlesEachCommandOnceAndInOrderAcrossLinks) {
  MasterLink link = Establish();
  const auto acknowledged = [&](const char* msg, uint32_t seq, uint32_t pri_seq) {
    link.SendRequest(Cmd::kCmdV1Arrive, msg, seq, pri_seq);
    const CmdData ack = link.Expect(Cmd::kMsgAck);
    EXPECT_EQ(ack.body().sender(), engine.uuid());
    return std::pair<int, int>(ack.header().seq(), ack.body().pri_seq());
  };
  EXPECT_EQ(acknowledged("one", 1, 0), std::pair(1, 0));
  EXPECT_EQ(acknowledged("two", 2, 0), std::pair(2, 0));
  EXPECT_EQ(acknowledged("gap", 4, 0), std::pair(2, 0));
  EXPECT_EQ(acknowledged("urgent", 9, 1), std::pair(0, 1));

  link.Close();
  link = Readmit(master);
  EXPECT_EQ(acknowledged("repeat", 2, 0), std::pair(2, 0));
  link.SendRequest(Cmd::kStreamArrive, "unsequenced");
  EXPECT_EQ(acknowledged("three", 3, 0), std::pair(3, 0));
  EXPECT_EQ(handled.TakeAll(5), (Texts{"one", "two", "urgent", "unsequenced", "three"}));
}

TEST_F(LinkEngineTest, ResendsUnconfirmedCommandsAfterReconnectAndFailsTheRestAtTheEnd) {
  MasterLink link = Establish();
  EXPECT_FALSE(request.reconnect());
  Send("one");
  Send("two");
  link.Confirm(link.Expect(Cmd::kCmdV1));
  link.Expect(Cmd::kCmdV1);
  EXPECT_EQ(results.TakeAll(2), (Texts{"one a 0", "one b 0"}));

  link.Close();
  link = Readmit(master);
  EXPECT_TRUE(request.reconnect());
  EXPECT_EQ(request.uuid(), engine.uuid());
  const CmdData again = link.Expect(Cmd::kCmdV1);
  EXPECT_EQ(again.body().msg(), "two");
  EXPECT_EQ(again.body().pri_seq(), 2u);
  EXPECT_TRUE(again.header().encrypted());

  Send("bulk", Cmd::kBulkData);
  EXPECT_EQ(link.Expect(Cmd::kBulkData).header().seq(), 1u);
  engine.Join();
  EXPECT_EQ(results.TakeAll(), (Texts{"bulk a -4", "bulk b -4", "two a -4", "two b -4"}));
  EXPECT_FALSE(engine.outbox().Send(Command("late"), nullptr));
}

TEST_F(LinkEngineTest, ReadsToTheEndOfALinkThatHasGoneDown) {
  MasterLink link = Establish();
  std::string burst;
  const std::string one = CmdData(OpType::kRequest, Cmd::kStreamArrive, {}, "x").Serialize();
  for (int i = 0; i < 1000; ++i) burst += one;
  link.SendBytes(burst);
  link.Kick(-51);
  link.Close();

  ASSERT_TRUE(WaitUntil([&] { return engine.state().ended(); }));
  EXPECT_EQ(handled.size(), 1000u);
  EXPECT_EQ(engine.state().close_reason(), -51);
}

TEST_F(LinkEngineTest, MovesToAHandedOverLinkAndLeavesNoTailOnTheNext) {
  MasterLink first = Establish();
  ScriptedMaster direct;
  const auto trickle =
      std::make_shared<TricklingConnector>(host.config(), direct.ip(), direct.port(), nullptr);
  ASSERT_TRUE(trickle->Connect());
  engine.dialer().HandOver(trickle, kChannelRudpNat);
  MasterLink second = Readmit(direct);
  EXPECT_TRUE(request.reconnect());
  EXPECT_EQ(engine.connection_type(), kKelvoConnectionTurn);

  const std::string data(1000, 'x');
  trickle->allowance = 500;
  Send(data);
  ASSERT_TRUE(WaitUntil([&] { return trickle->allowance <= 0; }));
  second.Close();

  MasterLink third = Readmit(master);
  EXPECT_EQ(third.Expect(Cmd::kCmdV1).body().msg(), data);
  EXPECT_EQ(engine.connection_type(), kKelvoConnectionDirect);
}

TEST_F(LinkEngineTest, ARedirectEndsThePauseBetweenDialsAndLasts) {
  ScriptedMaster direct;
  master.StopListening();
  engine.Start();
  EXPECT_FALSE(direct.IsDialedWithin(100ms));
  engine.dialer().Redirect({kChannelTcp, direct.ip(), direct.port()});
  Readmit(direct).Close();
  Readmit(direct);
}

TEST_F(LinkEngineTest, HoldsStreamsBackOnAStalledLinkAndKeepsReading) {
  MasterLink link = Establish();
  constexpr int kPieces = 120;
  std::atomic<int> pushed{0};
  auto pusher = std::async(std::launch::async, [&] {
    const std::string piece(256 * 1024, 's');
    while (pushed < kPieces && engine.outbox().SendStream(Command(piece, Cmd::kStream), true)) {
      ++pushed;
    }
  });
  EXPECT_EQ(pusher.wait_for(1500ms), std::future_status::timeout);
  link.SendRequest(Cmd::kStreamArrive, "meanwhile");
  EXPECT_EQ(handled.Take(), "meanwhile");

  for (int i = 0; i < kPieces; ++i) link.Expect(Cmd::kStream);
  engine.Close();
}

TEST_F(LinkEngineTest, SleepsWhileIdleAndWakesForEachSend) {
  MasterLink link = Establish();
  const int before = ticks;
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(ticks - before, 15);

  // Left to the deadlines, this would take a second for each.
  const Stopwatch watch;
  for (int i = 0; i < 30; ++i) {
    Send("ping");
    link.Confirm(link.Expect(Cmd::kCmdV1));
    ASSERT_EQ(results.TakeAll(2).size(), 2u);
  }
  EXPECT_LT(watch.elapsed(), 10s);
}

TEST_F(LinkEngineTest, HandlesADelayedCommandAtItsTime) {
  MasterLink link = Establish();
  const Stopwatch watch;
  engine.HandleLater(CmdData(OpType::kRequest, Cmd::kCmdV1Arrive, {}, "later"), 100ms);
  EXPECT_EQ(handled.Take(), "later");
  EXPECT_GE(watch.elapsed(), 100ms);
}

TEST_F(LinkEngineTest, SaysGoodbyeAndLingersWhenTheServicesStop) {
  MasterLink link = Establish();
  host.set_master_id(kMasterId);
  const Stopwatch watch;
  host.running = false;
  const CmdData goodbye = link.Expect(Cmd::kConnectionClose);
  EXPECT_TRUE(goodbye.header().encrypted());
  EXPECT_EQ(goodbye.body().targets(0), kMasterId);
  EXPECT_EQ(link.CountUntilEnd(Cmd::kConnectionClose), 0);
  EXPECT_GE(watch.elapsed(), 300ms);
}

TEST_F(LinkEngineTest, EndsInOrderWhenItsThreadMeetsAnException) {
  MasterLink link = Establish();
  link.SendRequest(Cmd::kCmdV1Arrive, "too much");
  link.Expect(Cmd::kConnectionClose);
  EXPECT_TRUE(WaitUntil([&] { return engine.state().ended(); }));
}

}  // namespace
}  // namespace kelvo::test
