// The datagrams under a connection: their addresses and sizes, strangers, and the hooks of a relay.
#include <fcntl.h>
#include <poll.h>

#include <atomic>

#include "common/rudp/packet.h"
#include "common/rudp/udp_socket.h"
#include "rudp_fixture.h"

namespace kelvo::test {
namespace {

// Must be at least the size of a sockaddr_in. Relay, both hooks and the datagram room option have
// to agree on it.
constexpr int kRoom = 200;

// Stands at `kPort` of its host for a server behind it. Towards the server every datagram is framed
// by `kRoom` bytes that begin with the far peer's address.
class Relay {
 public:
  // The socket is bound inside host.Run, so it belongs to that host's network and not to the
  // test's own.
  Relay(const Host& host, Address server)
      : socket_(host.Run([] {
          return BindUdpSocket({0, kPort});
        })),
        server_(server),
        thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) Forward();
        }) {}

  // The address goes first and zeros fill the rest of the room: a datagram of 100 bytes becomes
  // one of 300. RelayClient::Wrap uses the same function, so the two ends cannot drift apart.
  static std::vector<uint8_t> Frame(const void* far_peer, Bytes bytes) {
    std::vector<uint8_t> framed(kRoom);
    std::memcpy(framed.data(), far_peer, sizeof(sockaddr_in));
    framed.insert(framed.end(), bytes.begin(), bytes.end());
    return framed;
  }

 private:
  void Forward() {
    pollfd readable{socket_.get(), POLLIN, 0};
    // The wait ends after 20 ms even when nothing arrives, so the thread soon notices a request to
    // stop.
    poll(&readable, 1, 20);
    uint8_t buffer[2048];
    const auto datagram = ReceiveDatagram(socket_.get(), buffer);
    if (!datagram) return;
    sockaddr_in far_peer = datagram->path.peer.ToNative();
    // The sender decides the direction. What the server sends loses its frame and goes to the
    // address at the front of it. Anything else gets its sender's address in front and goes to the
    // server.
    if (datagram->path.peer == server_) {
      std::memcpy(&far_peer, buffer, sizeof(far_peer));
      SendDatagram(socket_.get(), {.next_hop = Address::From(far_peer)},
                   datagram->bytes.subspan(kRoom));
    } else {
      SendDatagram(socket_.get(), {.next_hop = server_}, Frame(&far_peer, datagram->bytes));
    }
  }

  const zemba::Descriptor socket_;
  const Address server_;
  // Declared last, so the thread starts once the socket and the server's address are set, and is
  // stopped and joined before the socket closes.
  std::jthread thread_;
};

// The server's half of that framing. Like a TURN client, it is found through the channel.
struct RelayClient {
  // Reads back the pointer that AttachTo stored as user data. The hooks depend on it, so it has to
  // be set before they are.
  static RelayClient& Of(zqrudp_channel_t channel) {
    RelayClient* client = nullptr;
    zqrudp_get_opt(channel, ZQRUDP_LEVEL_CHANNEL, ZQRUDP_OPT_CHANNEL_USER_DATA, &client,
                   sizeof(client));
    return *client;
  }

  static int Wrap(zqrudp_channel_t channel, const void* data, int length, const void** out_data,
                  int* out_length, zqrudp_addr_t* peer) {
    // The result is handed out as a pointer, so the bytes must outlive this call. They stay in the
    // member until the next datagram is wrapped.
    std::vector<uint8_t>& framed = Of(channel).framed;
    framed = Relay::Frame(peer->address, Bytes(static_cast<const uint8_t*>(data), length));
    *out_data = framed.data();
    *out_length = static_cast<int>(framed.size());
    return ZQRUDP_OK;
  }

  static int Unwrap(zqrudp_channel_t, const void* data, int length, const void** out_data,
                    int* out_length, zqrudp_addr_t* peer) {
    // Replaces the relay's address with the far peer's, so the connection is known by the client's
    // address. The payload is not copied: the result points past the frame in the incoming buffer.
    std::memcpy(peer->address, data, sizeof(sockaddr_in));
    *out_data = static_cast<const uint8_t*>(data) + kRoom;
    *out_length = length - kRoom;
    return ZQRUDP_OK;
  }

  void AttachTo(const UniqueSocket& socket) {
    const zqrudp_channel_hooks_t hooks = {
        .before_send = Wrap,
        .after_recv = Unwrap,
        .before_close =
            [](zqrudp_channel_t channel, int descriptor) {
              // F_GETFD fails on a closed descriptor, so "too late" would mean that the hook ran
              // after the close.
              Of(channel).endings.Push(fcntl(descriptor, F_GETFD) < 0 ? "too late"
                                                                      : "before_close");
            },
        .refresh = [](zqrudp_channel_t channel, int) { ++Of(channel).refreshes; },
        .quit = [](zqrudp_channel_t channel) { Of(channel).endings.Push("quit"); },
    };
    const auto channel = GetOption<zqrudp_channel_t>(socket.get(), ZQRUDP_OPT_CHANNEL).value();
    EXPECT_EQ(zqrudp_set_opt(channel, ZQRUDP_LEVEL_CHANNEL, ZQRUDP_OPT_CHANNEL_USER_DATA, this,
                             sizeof(void*)),
              ZQRUDP_OK);
    // The room is reserved before the hooks begin to add kRoom bytes to each datagram.
    EXPECT_TRUE(SetOption(socket.get(), ZQRUDP_OPT_DATAGRAM_ROOM, kRoom));
    EXPECT_EQ(zqrudp_set_opt(channel, ZQRUDP_LEVEL_CHANNEL, ZQRUDP_OPT_CHANNEL_HOOKS, &hooks,
                             sizeof(hooks)),
              ZQRUDP_OK);
  }

  std::vector<uint8_t> framed;
  // Atomic because the test reads it while the hooks are still counting.
  std::atomic<int> refreshes = 0;
  Inbox<std::string> endings;
};

class RudpChannel : public RudpTest {
 protected:
  // The hooks use relay_client_, which is destroyed before the members of the base class. The core
  // has to stop here, while its hooks still have something to work on.
  ~RudpChannel() override { core_.reset(); }

  static void DropLongerThan(const Host& host, size_t size) {
    constexpr size_t kUdpHeaderSize = 8;
    // The length field of UDP counts its own eight-byte header, so a limit of 100 bytes becomes
    // "gt 108".
    host.DropIncoming("udp length gt " + std::to_string(size + kUdpHeaderSize));
  }

  RelayClient relay_client_;
};

TEST_F(RudpChannel, HooksCarryAConnectionThroughARelayAndEndWithTheLastSocket) {
  Host& relay_host = lan_.AddHost("10.0.0.3/24");
  const Relay relay(relay_host, {Ip(server_host_.ip()), kPort});
  // The client cannot hear the server directly, so a connection that works must have gone through
  // the relay.
  client_host_.DropIncoming("ip saddr " + server_host_.ip());
  DropLongerThan(relay_host, kMaxDatagramSize);

  // The client is early: its first datagram waits until the hooks are in place.
  UniqueSocket listener = NewServer();
  const UniqueSocket client = NewClient(kPort + 1);
  // The client frames nothing, but the relay adds 200 bytes to its datagrams on their way to the
  // server, so it has to leave the room too.
  ASSERT_TRUE(SetOption(client.get(), ZQRUDP_OPT_DATAGRAM_ROOM, kRoom));
  ASSERT_EQ(zqrudp_connect(client.get(), Ip(relay_host.ip()), kPort, 0), ZQRUDP_OK);
  const Stopwatch since_hooks;
  relay_client_.AttachTo(listener);
  ASSERT_EQ(zqrudp_listen(listener.get()), ZQRUDP_OK);
  UniqueSocket server = Accept(listener);
  // The accepted socket now holds the channel alone. The traffic below still needs the hooks, and
  // no ending may be reported yet.
  listener.reset();

  EXPECT_EQ(PeerOf(server), "10.0.0.2:7001");
  ExpectTraffic(client, server, 100'000);
  ExpectTraffic(server, client, 100'000);
  EXPECT_TRUE(WaitUntil([&] { return relay_client_.refreshes >= 2; }));
  // Two refreshes take at least 900 ms despite the 200,000 bytes sent meanwhile, so they follow
  // the clock and not the datagrams.
  EXPECT_GE(since_hooks.elapsed(), 900ms);
  EXPECT_EQ(relay_client_.endings.size(), 0u);

  ASSERT_TRUE(SendAll(server, "last"));
  server.reset();
  // Asks for more than was sent, so Receive returns when the stream ends. The text must arrive
  // although the server was closed right after sending it.
  EXPECT_EQ(Receive(client, 100), "last");
  core_.reset();
  // Read without a wait: once the core has stopped, each of the two must have been called once, in
  // this order.
  EXPECT_EQ(relay_client_.endings.TakeAll(), (std::vector<std::string>{"before_close", "quit"}));
}

TEST_F(RudpChannel, TheMssBoundsTheDatagramsOfItsOwnSideAndCanBeRaisedAgain) {
  constexpr int kMss = 100;
  const Connection link = Connect();
  ASSERT_TRUE(SetOption(link.server.get(), ZQRUDP_OPT_MSS, kMss));
  // A datagram with a full 100-byte segment and its headers just passes. Only the client's side
  // drops, so the client may go on sending larger ones.
  DropLongerThan(client_host_, kMss + kPacketHeaderSize + kDataChunkHeaderSize);
  ExpectTraffic(link.server, link.client, 100'000);
  ExpectTraffic(link.client, link.server, 100'000);

  ASSERT_TRUE(SetOption(link.server.get(), ZQRUDP_OPT_MSS, 10 * kMss));
  ASSERT_TRUE(SendAll(link.server, RandomBytes(10 * kMss)));
  // Nothing arrives because the segments have grown past the limit, which shows that the raise
  // took effect. After Heal the lost bytes are sent again.
  EXPECT_EQ(ReceiveResult(link.client, 100), ZQRUDP_WOULD_BLOCK);
  client_host_.Heal();
  EXPECT_EQ(Receive(link.client, 10 * kMss), RandomBytes(10 * kMss));
}

TEST_F(RudpChannel, AWildcardListenerAnswersFromTheAddressThatWasDialled) {
  server_host_.Shell("ip address add 10.0.0.99/24 dev eth0");
  const UniqueSocket listener = Listen();
  const UniqueSocket client = NewClient();
  ASSERT_EQ(zqrudp_connect(client.get(), Ip("10.0.0.99"), kPort, kPatienceMs), ZQRUDP_OK);
  ExpectTraffic(Accept(listener), client);
}

TEST_F(RudpChannel, AnAdoptedSocketIgnoresStrangersAndForgedRequests) {
  // The Descriptor that BindUdpSocket returns closes at the end of the statement. dup leaves a
  // number without an owner, which the new socket then adopts.
  const int raw = server_host_.Run([] { return dup(BindUdpSocket({0, kPort}).get()); });
  const UniqueSocket listener(zqrudp_socket(0, 0, raw, 1));
  EXPECT_EQ(GetOption<int>(listener.get(), ZQRUDP_OPT_DESCRIPTOR), raw);
  ASSERT_EQ(zqrudp_listen(listener.get()), ZQRUDP_OK);
  const Connection link = Connect(listener);

  // From the client's own port, as late punch datagrams are.
  const int client_udp = GetOption<int>(link.client.get(), ZQRUDP_OPT_DESCRIPTOR).value();
  const Path to_server{.next_hop = {Ip(server_host_.ip()), kPort}};
  for (unsigned i = 0; i < 1500; ++i) {
    // Each hundredth datagram has 5000 bytes, the others 0 to 63. Multiples of 100 are also
    // multiples of 4, so the large ones stay plain noise and the forged requests are short.
    const std::string noise = RandomBytes(i % 100 == 0 ? 5000 : i % 64, i);
    std::vector<uint8_t> datagram(noise.begin(), noise.end());
    if (i % 4 != 0 && datagram.size() > kPacketHeaderSize) {
      ToWireHeader(datagram, i);
      datagram[kPacketHeaderSize] = 1;  // asks for a connection
    }
    SendDatagram(client_udp, to_server, datagram);
    if (i % 100 == 0) ExpectTraffic(link.client, link.server);
  }

  // None of the forged requests may show up as a connection to accept, and the listener must still
  // take a real one.
  EXPECT_EQ(Poll(listener, kBothEvents, 0), 0);
  const Connection second = Connect(listener);
  ExpectTraffic(second.client, second.server);
}

// Damages the chunks of some datagrams. The header stays, so they get as far as the SCTP stack.
int Mangle(zqrudp_channel_t, const void* data, int length, const void** out_data, int* out_length,
           zqrudp_addr_t*) {
  constexpr unsigned kChunkTypes = 16;
  constexpr size_t kFieldBytes = 40;
  // The generator starts from its fixed default seed, so the sequence of draws is the same in each
  // run.
  static std::minstd_rand random;
  static std::vector<uint8_t> copy;
  // Seven of eight datagrams leave here with the outputs untouched, so connections often get far
  // enough to carry damaged data as well.
  if (random() % 8 != 0) return ZQRUDP_OK;
  copy.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  const std::span chunks = std::span(copy).subspan(kPacketHeaderSize);
  // A third get a chunk type from 0 to 15. One byte among the first 40 is then overwritten, and in
  // half of them one more anywhere. One in eight is also cut, possibly to nothing.
  if (random() % 3 == 0) chunks[0] = static_cast<uint8_t>(random() % kChunkTypes);
  chunks[random() % std::min(chunks.size(), kFieldBytes)] = static_cast<uint8_t>(random());
  if (random() % 2 == 0) chunks[random() % chunks.size()] = static_cast<uint8_t>(random());
  *out_data = copy.data();
  *out_length = random() % 8 == 0 ? static_cast<int>(random() % copy.size()) : length;
  return ZQRUDP_OK;
}

TEST_F(RudpChannel, PeersThatSendDamagedChunksHarmOnlyTheirOwnConnections) {
  const UniqueSocket listener = Listen();
  const Connection honest = Connect(listener);
  const std::string bytes = RandomBytes(20'000);
  const zqrudp_channel_hooks_t hooks = {.before_send = Mangle};

  for (int round = 0; round < 50; ++round) {
    const UniqueSocket client = NewClient();
    const auto channel = GetOption<zqrudp_channel_t>(client.get(), ZQRUDP_OPT_CHANNEL).value();
    ASSERT_EQ(zqrudp_set_opt(channel, ZQRUDP_LEVEL_CHANNEL, ZQRUDP_OPT_CHANNEL_HOOKS, &hooks,
                             sizeof(hooks)),
              ZQRUDP_OK);
    // The results of dialling and sending are ignored, since the damage may well prevent either.
    // What counts is the honest connection on the same listener, checked after each round.
    Dial(client, 20);
    SendAll(client, bytes);
    for (zqrudp_socket_t accepted; zqrudp_accept(listener.get(), &accepted, 0) == ZQRUDP_OK;) {
      // The temporary UniqueSocket closes the accepted connection as soon as the sending is over.
      SendAll(UniqueSocket(accepted), bytes);
    }
    ExpectTraffic(honest.client, honest.server);
  }
  ExpectTraffic(honest.server, honest.client);
}

TEST_F(RudpChannel, ADescriptorThatCannotBeAdoptedStaysTheCallers) {
  const zemba::Descriptor tcp(socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(zqrudp_socket(0, 0, tcp.get(), 0), nullptr);
  core_.reset();
  // Neither the refusal nor the stop of the core may close a descriptor that was not taken over.
  EXPECT_GE(fcntl(tcp.get(), F_GETFD), 0);
}

}  // namespace
}  // namespace kelvo::test
