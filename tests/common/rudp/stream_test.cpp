// What becomes of the bytes: under loss, at the end of a connection, and at a limited rate.
#include <openssl/sha.h>
#include <signal.h>

#include <future>

#include "common/rudp/rates.h"
#include "rudp_fixture.h"
#include "support/process.h"

namespace kelvo::test {
namespace {

constexpr size_t kMebibyte = 1 << 20;

// Comparing digests rather than the texts keeps a failed EXPECT_EQ from printing 64 MiB on each
// side; it prints 32 bytes instead.
std::vector<unsigned char> Digest(const std::string& bytes) {
  std::vector<unsigned char> digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

class RudpStream : public RudpTest {
 protected:
  // Each host drops packets on its own incoming side, so data and acknowledgements both suffer,
  // whichever way the data goes.
  void LoseBothWays(int percent) {
    server_host_.LoseIncoming(percent);
    client_host_.LoseIncoming(percent);
  }

  Process StartPeer() {
    // The guard has to be alive while Process is constructed, so that the child starts inside the
    // client host. It is released on return.
    const auto visit = client_host_.Enter();
    return Process({RUDP_PEER, server_host_.ip(), std::to_string(kPort)});
  }
};

TEST_F(RudpStream, Carries64MebibytesEachWayUnderLoss) {
  LoseBothWays(5);
  const Connection link = Connect();
  const std::string up = RandomBytes(64 * kMebibyte, 1);
  const std::string down = RandomBytes(64 * kMebibyte, 2);

  // Both directions have to run at once, and each needs its reader running: a sender whose peer
  // does not read is soon held back, far short of 64 MiB.
  auto sent_up = std::async(std::launch::async, [&] { return SendAll(link.client, up); });
  auto sent_down = std::async(std::launch::async, [&] { return SendAll(link.server, down); });
  auto got_up = std::async(std::launch::async, [&] { return Receive(link.server, up.size()); });
  EXPECT_EQ(Digest(Receive(link.client, down.size())), Digest(down));
  EXPECT_EQ(Digest(got_up.get()), Digest(up));
  EXPECT_TRUE(sent_up.get() && sent_down.get());

  // Retransmissions must not count.
  EXPECT_TRUE(WaitUntil(
      [&] { return GetOption<uint64_t>(link.client.get(), ZQRUDP_OPT_ACKED_BYTES) == up.size(); }));
}

TEST_F(RudpStream, DeliversWhatWasSentJustBeforeTheCloseToAPeerThatReadsLate) {
  LoseBothWays(5);
  Connection link = Connect();
  const std::string bytes = RandomBytes(kMebibyte / 2);
  ASSERT_TRUE(SendAll(link.server, bytes));
  link.server.reset();

  // Reading starts only once the client knows of the close. All the bytes must then come from what
  // was already on its way or buffered, and sending already fails while reading still works.
  ASSERT_TRUE(WaitUntil([&] { return ErrorOf(link.client) == ECONNRESET; }));
  EXPECT_FALSE(SendAll(link.client, "too late"));
  EXPECT_TRUE(Receive(link.client, bytes.size()) == bytes);
  // With the bytes used up, the socket still polls as readable, so that a waiting reader wakes and
  // learns of the end from the failed receive.
  EXPECT_EQ(Poll(link.client, ZQRUDP_EVENT_READ, 0), ZQRUDP_EVENT_READ);
  EXPECT_EQ(ReceiveResult(link.client), ZQRUDP_FAILED);
}

TEST_F(RudpStream, KeepsUnreadBytesWhenTheGoodbyeIsLostAndThePeerAborts) {
  // The match looks at 8 bits, 160 bits into the transport header: 8 bytes of UDP header and 12 of
  // SCTP common header come before the type of the first chunk.
  client_host_.DropIncoming("meta l4proto udp @th,160,8 7");  // the first chunk is a SHUTDOWN
  Connection link = Connect();
  const std::string bytes = RandomBytes(kMebibyte / 2);
  ASSERT_TRUE(SendAll(link.server, bytes));
  link.server.reset();

  ASSERT_TRUE(WaitUntil([&] { return ErrorOf(link.client) == ECONNRESET; }));
  EXPECT_TRUE(Receive(link.client, bytes.size()) == bytes);
}

TEST_F(RudpStream, HoldsBackTheSenderOfAPeerThatDoesNotReadAndDrainsAfterTheClose) {
  Connection link = Connect();
  const std::string bytes = RandomBytes(16 * kMebibyte);
  size_t taken = 0;
  int result = 0;
  // A call may take less than it was offered, so the offset moves by the result. The bound of 4
  // MiB also keeps offset plus length inside the 16 MiB of test data.
  while ((result = zqrudp_send(link.client.get(), &bytes[taken], kMebibyte, 300, 0)) > 0) {
    taken += result;
    ASSERT_LT(taken, 4 * kMebibyte);
  }
  EXPECT_EQ(result, ZQRUDP_WOULD_BLOCK);

  link.client.reset();
  // Exactly the accepted bytes must arrive, although the client closed while the server had read
  // none of them.
  EXPECT_TRUE(Receive(link.server, taken) == bytes.substr(0, taken));
  EXPECT_EQ(ReceiveResult(link.server), ZQRUDP_FAILED);
}

TEST_F(RudpStream, KeepsAnIdlePeerButNoticesAKilledOneInTime) {
  constexpr std::chrono::seconds kDeadPeerTime{3};
  const UniqueSocket listener = Listen();
  Process peer = StartPeer();
  const UniqueSocket server = Accept(listener);
  ASSERT_TRUE(SetOption<int>(server.get(), ZQRUDP_OPT_DEAD_PEER_SECONDS, kDeadPeerTime.count()));
  // Four idle seconds outlast the limit of three. WOULD_BLOCK, not FAILED, shows that silence from
  // the application alone does not end the connection.
  EXPECT_EQ(ReceiveResult(server, Duration(kDeadPeerTime + 1s).count()), ZQRUDP_WOULD_BLOCK);

  // SIGKILL cannot be caught, so the peer gets no chance to close and the server has only its
  // silence to go by.
  peer.Signal(SIGKILL);
  const Stopwatch watch;
  EXPECT_EQ(Poll(server, ZQRUDP_EVENT_READ), ZQRUDP_EVENT_READ);
  EXPECT_LT(watch.elapsed(), kDeadPeerTime + 2s);
  EXPECT_EQ(ReceiveResult(server), ZQRUDP_FAILED);
  EXPECT_EQ(ErrorOf(server), ETIMEDOUT);
}

TEST_F(RudpStream, AProcessThatExitsWithSocketsOpenStillDelivers) {
  const UniqueSocket listener = Listen();
  Process peer = StartPeer();
  const UniqueSocket server = Accept(listener);
  peer.CloseInput();
  EXPECT_EQ(peer.Wait(), EXIT_SUCCESS) << peer.output();
  // Up to 100 bytes are asked for and 7 come: Receive returns what it has when the connection
  // ends.
  EXPECT_EQ(Receive(server, 100), "goodbye");
  EXPECT_EQ(ErrorOf(server), ECONNRESET);
}

TEST_F(RudpStream, KeepsToARateLimitAndReportsTheRates) {
  constexpr int kRate = 200'000;
  const Connection link = Connect();
  ASSERT_TRUE(SetOption(link.client.get(), ZQRUDP_OPT_RATE_LIMIT, kRate));
  const std::string bytes = RandomBytes(2 * kRate);

  const Stopwatch watch;
  ASSERT_TRUE(SendAll(link.client, bytes));
  EXPECT_TRUE(Receive(link.server, bytes.size()) == bytes);
  // 400,000 bytes at 200,000 a second take about 2 s; the 200 ms of slack allow for an initial
  // burst. There is no upper bound, so a slow machine cannot fail here.
  EXPECT_GE(watch.elapsed(), 1800ms);

  for (const auto& [socket, option] : {std::pair{link.client.get(), ZQRUDP_OPT_SEND_RATE},
                                       std::pair{link.client.get(), ZQRUDP_OPT_ACK_RATE},
                                       std::pair{link.server.get(), ZQRUDP_OPT_RECV_RATE}}) {
    EXPECT_NEAR(GetOption<uint32_t>(socket, option).value(), kRate, kRate * 0.75) << option;
  }
  EXPECT_EQ(GetOption<uint32_t>(link.server.get(), ZQRUDP_OPT_SEND_RATE), 0u);
}

TEST(RudpRates, TheMeterSeesWhatTheLimiterLetsThroughAndThenForgetsIt) {
  constexpr size_t kRate = 12'345;
  RateLimiter limiter;
  limiter.set_rate(kRate);
  RateMeter meter;
  TimePoint now = TimePoint() + 1h;
  // Time is simulated, so ten seconds pass without sleeping. Each round spends the whole allowance
  // and then jumps to the moment the limiter names for its next refill.
  for (const TimePoint end = now + 10s; now < end; now = limiter.NextRefill()) {
    const size_t allowed = limiter.Allowance(now);
    limiter.Spend(allowed);
    meter.Add(allowed, now);
  }
  EXPECT_NEAR(meter.total(), 10 * kRate, kRate / 5);
  EXPECT_NEAR(meter.BytesPerSecond(now), kRate, kRate / 10);
  EXPECT_EQ(meter.BytesPerSecond(now + 1s), 0u);
  // A minute of idling must not save up 740,700 bytes; the allowance stays below 2,469.
  EXPECT_LT(limiter.Allowance(now + 1min), kRate / 5);
}

}  // namespace
}  // namespace kelvo::test
