// The life of sockets and of the core: connecting, polling, closing and counting users.
#include <sys/resource.h>

#include <future>

#include "rudp_fixture.h"
#include "support/resources.h"
#include "support/scratch_dir.h"

namespace kelvo::test {
namespace {

using RudpSocket = RudpTest;

// Counts the voluntary context switches of the whole process, the library's threads included.
long TimesPutToSleep() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

TEST_F(RudpSocket, TwoHundredClientsOutliveTheListenerAndLeaveNoDescriptor) {
  constexpr int kClients = 200;
  const size_t descriptors_before = DescriptorCount();
  UniqueSocket listener = Listen();
  std::vector<UniqueSocket> clients, servers;
  // With no timeout Dial returns at once, so the 200 handshakes overlap.
  for (int i = 0; i < kClients; ++i) ASSERT_EQ(Dial(clients.emplace_back(NewClient()), 0), 0);
  for (int i = 0; i < kClients; ++i) servers.push_back(Accept(listener));
  listener.reset();

  zqrudp_poll_t interest, ready;
  for (const auto& server : servers)
    zqrudp_poll_add_event(&interest, server.get(), ZQRUDP_EVENT_READ);
  // The names run from 1000 to 1199. They have equal lengths, so name(0).size() fits whichever
  // client a server turns out to belong to.
  const auto name = [](int i) { return std::to_string(1000 + i); };
  for (int i = 0; i < kClients; ++i) ASSERT_TRUE(SendAll(clients[i], name(i)));
  ASSERT_TRUE(WaitUntil([&] { return zqrudp_poll_wait(&interest, &ready, 0) == kClients; }));
  // Connections may be accepted in another order than they were dialled. Each server therefore
  // echoes what it got, and each client checks for its own name.
  for (const auto& server : servers) ASSERT_TRUE(SendAll(server, Receive(server, name(0).size())));
  for (int i = 0; i < kClients; ++i) ASSERT_EQ(Receive(clients[i], name(i).size()), name(i));

  clients.clear();
  servers.clear();
  // Closing a socket may finish in the background, so the count is given time to fall back.
  EXPECT_TRUE(WaitUntil([&] { return DescriptorCount() == descriptors_before; }));
}

TEST_F(RudpSocket, ConnectWithoutATimeoutKeepsTryingAndShowsAsWritable) {
  const UniqueSocket client = NewClient(kPort + 1);
  ASSERT_EQ(Dial(client, 0), ZQRUDP_OK);
  // Nobody listens yet. The attempt must show neither as an event nor as an error while it goes
  // on.
  EXPECT_EQ(Poll(client, kBothEvents, 300), 0);
  EXPECT_EQ(zqrudp_send(client.get(), "x", 1, 0, 0), ZQRUDP_WOULD_BLOCK);

  const UniqueSocket listener = Listen();
  EXPECT_EQ(Poll(client, kBothEvents), ZQRUDP_EVENT_WRITE);
  EXPECT_EQ(ErrorOf(client), 0);
  // A connection ready to be accepted shows on a listener as writable, not readable. Accepting it
  // clears the event.
  EXPECT_EQ(Poll(listener, kBothEvents), ZQRUDP_EVENT_WRITE);
  EXPECT_EQ(PeerOf(Accept(listener)), "10.0.0.2:7001");
  EXPECT_EQ(Poll(listener, kBothEvents, 0), 0);
}

TEST_F(RudpSocket, NothingIsAcceptedFromAClientThatCannotHear) {
  // The client's requests still reach the server, but no answer comes back. A request alone must
  // not be enough for a connection to be handed out.
  client_host_.DropIncoming("meta l4proto udp");
  const UniqueSocket listener = Listen();
  const UniqueSocket client = NewClient();
  EXPECT_EQ(Dial(client, 500), ZQRUDP_FAILED);
  EXPECT_EQ(ErrorOf(client), ETIMEDOUT);
  zqrudp_socket_t accepted = nullptr;
  EXPECT_EQ(zqrudp_accept(listener.get(), &accepted, 0), ZQRUDP_WOULD_BLOCK);
}

TEST_F(RudpSocket, AClientThatComesBackOnTheSamePortGetsANewStream) {
  const UniqueSocket listener = Listen();
  UniqueSocket client = NewClient(kPort);
  ASSERT_EQ(Dial(client), ZQRUDP_OK);
  const UniqueSocket first = Accept(listener);
  // The server does not hear the client close, so it still holds the old connection when the same
  // address and port dial again.
  server_host_.DropIncoming("meta l4proto udp");
  client.reset();
  ASSERT_TRUE(WaitUntil([&] { return (client = NewClient(kPort)) != nullptr; }));

  server_host_.Heal();
  ASSERT_EQ(Dial(client), ZQRUDP_OK);
  ExpectTraffic(client, Accept(listener));
  // The old connection is neither failed by the newcomer nor given its bytes.
  EXPECT_EQ(ReceiveResult(first, 0), ZQRUDP_WOULD_BLOCK);
}

TEST_F(RudpSocket, ClosingTheListenerEndsTheConnectionsItHadNotHandedOut) {
  UniqueSocket listener = Listen();
  const UniqueSocket client = NewClient();
  ASSERT_EQ(Dial(client), ZQRUDP_OK);
  listener.reset();
  // The handshake was complete, so the client had a connection although nobody accepted it. It has
  // to learn that the connection is gone.
  EXPECT_EQ(ReceiveResult(client), ZQRUDP_FAILED);
  EXPECT_TRUE(WaitUntil([&] { return NewServer() != nullptr; }));
}

TEST_F(RudpSocket, ShutdownFailsTheCallsThatOtherThreadsWaitIn) {
  const UniqueSocket listener = Listen();
  const Connection link = Connect(listener);
  const UniqueSocket unanswered = NewClient();
  zqrudp_socket_t accepted = nullptr;
  // Each call waits without a limit: on a listener nobody dials, on port 9 where nobody listens,
  // and on a silent peer.
  const std::vector<std::pair<zqrudp_socket_t, std::function<int()>>> calls = {
      {listener.get(), [&] { return zqrudp_accept(listener.get(), &accepted, -1); }},
      {unanswered.get(), [&] { return zqrudp_connect(unanswered.get(), Ip("10.0.0.1"), 9, -1); }},
      {link.server.get(), [&] { return ReceiveResult(link.server, -1); }},
  };
  for (const auto& [socket, call] : calls) {
    auto result = std::async(std::launch::async, call);
    // Still waiting after 50 ms, so the shutdown meets a call in progress. If it did not end that
    // call, result.get() would hang.
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(zqrudp_shutdown(socket), ZQRUDP_OK);
    EXPECT_EQ(result.get(), ZQRUDP_FAILED);
  }
  // The last shutdown was of the server's end, and its peer notices.
  EXPECT_EQ(ReceiveResult(link.client), ZQRUDP_FAILED);
}

TEST_F(RudpSocket, AWaitInAPollEndsOnAWakeUpAndOnAClose) {
  Connection link = Connect();
  const UniqueXpoll xpoll(zqrudp_xpoll_create());
  zqrudp_poll_t interest, ready;
  zqrudp_poll_add_event(&interest, link.client.get(), kBothEvents);
  // A connected socket is writable straight away, which would end each wait at once. Only the read
  // interest may remain.
  zqrudp_poll_del_event(&interest, link.client.get(), ZQRUDP_EVENT_WRITE);
  const auto wait = [&] { return zqrudp_xpoll_wait(xpoll.get(), &interest, &ready, -1); };

  zqrudp_xpoll_wake(xpoll.get());
  // A wake-up that comes before the wait is kept for it, and used up by it: the next wait blocks
  // again.
  EXPECT_EQ(wait(), 0);

  auto woken = std::async(std::launch::async, wait);
  EXPECT_EQ(woken.wait_for(50ms), std::future_status::timeout);
  zqrudp_xpoll_wake(xpoll.get());
  EXPECT_EQ(woken.get(), 0);

  auto closed = std::async(std::launch::async, wait);
  EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout);
  link.client.reset();
  EXPECT_EQ(closed.get(), 1);
  // A closed socket is reported again on each wait, as readable, so a loop that missed it once
  // still finds out.
  EXPECT_EQ(wait(), 1);
  EXPECT_EQ(ready.entries.at(0).events, ZQRUDP_EVENT_READ);
}

TEST_F(RudpSocket, APortIsExclusiveWhileOpenAndFreeRightAfterAndTheOldHandleIsDead) {
  UniqueSocket listener = Listen();
  EXPECT_EQ(NewServer(), nullptr);
  const zqrudp_socket_t old = listener.get();
  listener.reset();
  // Made without retrying: the port has to be free as soon as the listener is closed.
  listener = NewServer();
  ASSERT_NE(listener, nullptr);

  // The old handle must not reach the new socket, even though that one has the same port.
  EXPECT_EQ(zqrudp_listen(old), ZQRUDP_FAILED);
  EXPECT_EQ(zqrudp_send(old, "x", 1, 0, 0), ZQRUDP_FAILED);
  EXPECT_EQ(GetOption<int>(old, ZQRUDP_OPT_DESCRIPTOR), std::nullopt);
  EXPECT_EQ(zqrudp_close(old), ZQRUDP_FAILED);
  EXPECT_EQ(zqrudp_listen(HandleFromNumber(HandleToNumber(listener.get()))), ZQRUDP_OK);
}

TEST_F(RudpSocket, APortCanBeBoundAgainWhileItsLastConnectionStillSaysGoodbye) {
  Connection link = Connect();
  // The client no longer hears the server, so the goodbye goes unanswered and is still under way
  // when the port is bound again.
  client_host_.DropIncoming("meta l4proto udp");
  link.server.reset();
  EXPECT_NE(NewServer(), nullptr);
}

TEST_F(RudpSocket, HintsAreAcceptedAndBadOptionsRefused) {
  const Connection link = Connect();
  const zqrudp_socket_t socket = link.client.get();
  for (int hint :
       {ZQRUDP_OPT_MAX_BURST, ZQRUDP_OPT_CC_MODE, ZQRUDP_OPT_NEG_SBUF_LIST, ZQRUDP_OPT_FEC}) {
    EXPECT_TRUE(SetOption(socket, hint, 4)) << hint;
  }
  EXPECT_TRUE(SetOption(socket, ZQRUDP_OPT_FRIENDLINESS, 0.5));

  // From here on each call is refused: three values out of range, an option that cannot be set,
  // and a count that cannot be read as an int.
  EXPECT_FALSE(SetOption(socket, ZQRUDP_OPT_MSS, 31));
  EXPECT_FALSE(SetOption(socket, ZQRUDP_OPT_DEAD_PEER_SECONDS, 2));
  EXPECT_FALSE(SetOption(socket, ZQRUDP_OPT_DATAGRAM_ROOM, 1400));
  EXPECT_FALSE(SetOption(socket, ZQRUDP_OPT_ERROR, 0));
  EXPECT_FALSE(GetOption<int>(socket, ZQRUDP_OPT_ACKED_BYTES));
  ExpectTraffic(link.client, link.server, 200'000);
}

TEST_F(RudpSocket, AnIdleConnectionLetsTheThreadsSleep) {
  const Connection link = Connect();
  ExpectTraffic(link.client, link.server);
  const long before = TimesPutToSleep();
  EXPECT_EQ(ReceiveResult(link.server, 1000), ZQRUDP_WOULD_BLOCK);
  // A thread that woke every 10 ms would sleep about 100 times in this second, so 40 leaves no
  // room for such a loop.
  EXPECT_LT(TimesPutToSleep() - before, 40);
}

TEST_F(RudpSocket, OnlyTheLastUserStopsTheCoreAndASilentPeerCannotHoldThatUp) {
  // Gives up the fixture's own use of the core, so the counts below are those of a process without
  // it.
  core_.reset();
  const size_t threads_before = ThreadCount();
  const size_t descriptors_before = DescriptorCount();
  EXPECT_EQ(NewClient(), nullptr);

  core_.emplace();
  const Connection link = Connect();
  EXPECT_EQ(zqrudp_init(nullptr), ZQRUDP_OK);
  EXPECT_EQ(zqrudp_uninit(), ZQRUDP_OK);
  // The one zqrudp_init has been matched already. A surplus call fails and does not take away the
  // use that core_ holds, as the traffic shows.
  EXPECT_EQ(zqrudp_uninit(), ZQRUDP_FAILED);
  ExpectTraffic(link.client, link.server);

  server_host_.DropIncoming();
  // Bytes that cannot be delivered would keep a patient close waiting. Stopping the core has to
  // give up on them within the limit below.
  ASSERT_TRUE(SendAll(link.client, "never acknowledged"));
  const Stopwatch watch;
  core_.reset();
  EXPECT_LT(watch.elapsed(), 10s);
  EXPECT_EQ(ReceiveResult(link.server), ZQRUDP_FAILED);
  EXPECT_EQ(DescriptorCount(), descriptors_before);
  // Threads are given a moment to disappear from the count, while descriptors must be gone as soon
  // as the core has stopped.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads_before; }));
}

TEST_F(RudpSocket, TheLogTellsHowConnectionsBeganAndEnded) {
  const ScratchDir folder;
  ASSERT_EQ(zqrudp_init_log(1, 0, (folder / "rudp.log").c_str()), ZQRUDP_OK);
  // The returned pair is dropped at once, so both ends close. Stopping the core then lets the
  // endings reach the log before it is turned off and read.
  Connect();
  core_.reset();
  ASSERT_EQ(zqrudp_init_log(0, 0, nullptr), ZQRUDP_OK);
  EXPECT_NE(folder.Read("rudp.log").find("10.0.0.1:7000 connected"), std::string::npos);
  EXPECT_NE(folder.Read("rudp.log").find("10.0.0.1:7000 ended"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::test
