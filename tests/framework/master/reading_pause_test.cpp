#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>

#include "common/utils.h"
#include "framework/master/arrivals.h"
#include "framework/master/kelvo_master_network.h"
#include "framework/master/tcpturn/turn_connection.h"
#include "master_fixture.h"
#include "support/fake_link.h"
#include "support/resources.h"

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;

// What the master writes to the relay for its servants, which nobody reads here.
class RelayLink : public FakeLink {
 public:
  int Send(const char* /*data*/, int /*len*/) override { return 1; }
};

// Past what the master keeps waiting for one link, a link that can pause is no longer read until
// half of it is handled, and one that cannot, through a relay, is ended with -77.
class ReadingPause : public MasterTest {
 protected:
  // What a servant's link may have on its way at most while the master does not read it: the
  // kernel's or the reliable-UDP core's room on both ends, and a package that is being read. The
  // master asks the kernel for 1 MiB of room for what it has not read, which the kernel doubles,
  // and the peer takes little. The core has a window and a queue on each end.
  static constexpr size_t kTcpBuffers = (2 << 20) + (512 << 10);
  static constexpr size_t kReliableUdpBuffers = (3 << 20) + (512 << 10);

  // A stream to every name that a package may hold, none of whom is there: the master looks up
  // each, which takes it far longer than the package takes to write, and answers only with its
  // acknowledgement.
  static CmdData SlowPackage() {
    static const std::vector<std::string> names = [] {
      std::vector<std::string> all;
      for (size_t i = 0; i < kMaxReceivers; ++i) all.push_back(fmt::format("{:x}", i));
      return all;
    }();
    return Command(Cmd::kStream, names, 1, "frame");
  }

  struct Flood {
    // The most bytes that the link had taken from the peer and the master had not yet handled.
    size_t most_unhandled = 0;
    size_t written = 0;
    // The number of each package that the master acknowledged, as it did.
    std::vector<uint64_t> acknowledged;
  };

  // Writes `count` slow packages as fast as the link takes them, and reads and acknowledges all
  // that comes, until the master has acknowledged the last.
  static Flood RunFlood(WirePeer& peer, uint64_t count) {
    peer.acknowledges = false;
    Flood flood;
    std::string pending;
    // Where each package ends in what the peer writes.
    std::vector<size_t> ends;
    size_t queued = 0;
    const Stopwatch since_start;
    while (flood.acknowledged.empty() || flood.acknowledged.back() < count) {
      // A build with sanitizers takes seconds for what takes others one.
      if (since_start.elapsed() > 3 * kPatience)
        throw std::runtime_error("the flood took too long");
      if (pending.empty() && ends.size() < count) {
        pending = peer.Numbered(SlowPackage());
        queued += pending.size();
        ends.push_back(queued);
      }
      const size_t taken = peer.SendSome(pending);
      pending.erase(0, taken);
      flood.written += taken;
      const size_t handled =
          flood.acknowledged.empty() ? 0 : ends.at(flood.acknowledged.back() - 1);
      flood.most_unhandled = std::max(flood.most_unhandled, flood.written - handled);
      // A stalled writer waits for an answer, not in a spin.
      const Duration wait = taken == 0 ? 10ms : 0ms;
      for (bool first = true; peer.Readable(first ? wait : 0ms); first = false) {
        const CmdData next = peer.Next().value();
        if (next.header().Is(OpType::kResponse, Cmd::kMsgAck)) {
          flood.acknowledged.push_back(next.body().pri_seq());
        } else if (next.header().seq() != 0 || next.body().pri_seq() != 0) {
          // Behind the package that is being written, which it must not cut.
          const std::string ack = peer.AcknowledgementOf(next);
          pending += ack;
          queued += ack.size();
        }
      }
    }
    return flood;
  }

  // A link as the master's session with a relay makes one for a servant behind it.
  std::shared_ptr<TurnConnection> RelayedLink() {
    return std::make_shared<TurnConnection>(master_.context().logger(),
                                            std::make_shared<RelayLink>(), /*turn_key=*/7,
                                            panel_.ip(), "192.0.2.9", "4000");
  }

  // Hands on each package in `bytes`, as the session does with what the relay passes.
  void Deliver(const std::shared_ptr<TurnConnection>& link, const std::string& bytes) {
    const std::shared_ptr<KelvoMasterNetwork> network = master_.context().master_network();
    link->OnRead(bytes, [&](std::string_view package) {
      network->HandleNetMessage(relay_adaptor_, link, package.data(),
                                static_cast<int>(package.size()));
    });
  }

  static std::string ConnectRequest(const std::string& uuid, const std::string& info) {
    ConnectReq request;
    request.set_uuid(uuid);
    request.set_proto_ver(kProtocolVersion);
    request.set_info(info);
    return CmdData(OpType::kRequest, Cmd::kConnectReq, "", SerializeMessage(request)).Serialize();
  }

  static std::vector<uint64_t> OneToEach(uint64_t count) {
    std::vector<uint64_t> numbers(count);
    std::iota(numbers.begin(), numbers.end(), 1);
    return numbers;
  }

  const NetAdaptor relay_adaptor_{"relay", panel_.ip(), "255.255.255.0", "", kAdaptorTurnRelay,
                                  true,    100};
};

// The peer reads and acknowledges all that it is sent, so nothing of the master's own waits for it;
// only what it writes does. The master stops taking it while a share waits, and takes it again
// once half is handled, so every package is handled and answered once and in order.
TEST_F(ReadingPause, ATcpLinkIsNotReadWhileItsShareWaitsAndIsReadAgainOnceHalfIsHandled) {
  constexpr uint64_t kPackages = 1280;
  Start();
  WirePeer& flooder = Peer("uuid_f");
  flooder.send_buffer = 16 << 10;
  OpenLink(flooder);
  flooder.RequestConnection();

  const Flood flood = RunFlood(flooder, kPackages);
  EXPECT_GT(flood.written, 2 * Arrivals::kUnpausedShareBytes);
  EXPECT_LE(flood.most_unhandled, Arrivals::kShareBytes + kTcpBuffers);
  EXPECT_EQ(flood.acknowledged, OneToEach(kPackages));
  // Still joined.
  EXPECT_THAT(Only(Cmd::kConnectionClose, flooder.Sync()), IsEmpty());
}

// The reliable-UDP core keeps what a link is not read for, and its room, once full, closes the
// peer's window.
TEST_F(ReadingPause, AReliableUdpLinkIsNotReadWhileItsShareWaits) {
  constexpr uint64_t kPackages = 1500;
  constexpr int kRudpBase = 24'000;
  Start(R"({"lan_config": {"rudp_port": 24000, "listen_attempts": 1}})");
  WirePeer& flooder = Peer("uuid_f");
  ASSERT_TRUE(flooder.DialReliableUdp(panel_.ip(), kRudpBase) ||
              flooder.DialReliableUdp(panel_.ip(), kRudpBase + 1));
  flooder.ExchangeKeys();
  flooder.RequestConnection();

  const Flood flood = RunFlood(flooder, kPackages);
  EXPECT_GT(flood.written, 4 * (Arrivals::kShareBytes + kReliableUdpBuffers));
  EXPECT_LE(flood.most_unhandled, Arrivals::kShareBytes + kReliableUdpBuffers);
  EXPECT_EQ(flood.acknowledged, OneToEach(kPackages));
  EXPECT_THAT(Only(Cmd::kConnectionClose, flooder.Sync()), IsEmpty());
}

// A servant behind a relay shares the master's one link to it with others, which a pause would
// hold up. It is read on up to a bound, and past that it is ended with -77, while another servant's
// command goes through.
TEST_F(ReadingPause, ARelayedLinkThatSendsPastItsBoundIsEndedAndOthersGoOn) {
  constexpr size_t kFloodBytes = 32 * Arrivals::kShareBytes;
  Start();
  WirePeer& receiver = Join("uuid_r");
  WirePeer& witness = Join("uuid_w");
  const std::shared_ptr<TurnConnection> relayed = RelayedLink();
  Deliver(relayed, ConnectRequest("uuid_relayed", "relayed"));
  ASSERT_TRUE(application_.Hears("joined uuid_relayed: relayed"));

  const size_t before = AllocatedBytes();
  size_t peak = 0;
  uint64_t pri_seq = 0;
  for (size_t sent = 0; sent < kFloodBytes;) {
    CmdData package = SlowPackage();
    package.body().set_pri_seq(++pri_seq);
    sent += package.Serialize().size();
    Deliver(relayed, package.Serialize());
    peak = std::max(peak, AllocatedBytes());
  }
  witness.Send(Command(Cmd::kCmdV1, {"uuid_r"}, 1, "witness"));
  const Stopwatch since_sent;
  EXPECT_EQ(receiver.Await(Cmd::kCmdV1Arrive).body().msg(), "witness");
  EXPECT_LT(since_sent.elapsed(), 2s);
  EXPECT_TRUE(application_.Hears("left uuid_relayed with -77"));
  EXPECT_LT(peak - before, 2 * Arrivals::kUnpausedShareBytes);
}

// A connect request holds all that it carries until it is handled, an info of up to 64 KiB among
// it, and a link may send any number of them. Through a relay, which nothing holds back, they count
// towards the link's bound with all of that, while another link keeps the master busy.
TEST_F(ReadingPause, ARelayedLinkWhoseConnectRequestsPassItsBoundIsClosed) {
  constexpr int kRequests = 2000;
  Start();
  WirePeer& busy = Join("uuid_b");
  std::atomic<bool> done = false;
  std::thread flood([&] {
    while (!done) busy.Send(SlowPackage());
  });

  const std::shared_ptr<TurnConnection> relayed = RelayedLink();
  const std::string request = ConnectRequest("uuid_relayed", std::string(kMaxInfoBytes, 'i'));
  const size_t before = AllocatedBytes();
  size_t peak = 0;
  for (int i = 0; i < kRequests; ++i) {
    Deliver(relayed, request);
    peak = std::max(peak, AllocatedBytes());
  }
  done = true;
  flood.join();
  EXPECT_LT(peak - before, 4 * Arrivals::kUnpausedShareBytes) << (peak - before) / 1024 << " KiB";
  EXPECT_TRUE(WaitUntil([&] { return relayed->IsClosed(); }, kPatience));
}

}  // namespace
}  // namespace kelvo::test
