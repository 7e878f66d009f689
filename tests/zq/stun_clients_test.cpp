#include <gmock/gmock.h>

#include "support/nat_network.h"
#include "udp_peer.h"
#include "zq/stun/stun_client.h"
#include "zq/stun/turn_client.h"

namespace kelvo::test {
namespace {

using namespace core;
using testing::HasSubstr;
using testing::StartsWith;

constexpr char kXorAddress[] = "0008 0001a147 e112a643";  // 192.0.2.1:32853
constexpr char kNonce[] = "00150004 6e6f6e63";

// The test plays the server and sets the time. Loopback delivers within the sending call.
class ScriptedServerTest : public testing::Test {
 protected:
  KvListPtr Options(const std::string& more) const {
    const std::string address = "_server_addr:127.0.0.1:" + server_.port() + "\n";
    return MakeKvList("nat_stun" + address + "nat_turn" + address + more);
  }

  // The datagram that the client has just sent, in hex; empty when there is none.
  std::string Sent() {
    const std::string datagram = server_.Receive(20ms).value_or("");
    if (!datagram.empty()) id_ = datagram.substr(8, TURN_TRANSACTION_ID_SIZE);
    return Hex(datagram);
  }

  std::string Answer(const std::string& type, const std::string& attributes) const {
    const std::string body = FromHex(attributes);
    const std::string length{char(body.size() >> 8), char(body.size())};
    return FromHex(type) + length + FromHex("2112a442") + id_ + body;
  }

  static std::string WithOtherId(std::string message) {
    message[8] ^= 1;
    return message;
  }

  const UdpPeer server_{};
  const zemba::TimePoint start_{};
  std::string id_;
};

class StunClientTest : public ScriptedServerTest {
 protected:
  void Create(const std::string& options) {
    client_.reset(zq_stun_create(Options(options).get(), kNoSocket, start_));
  }
  std::string RequestAt(Duration elapsed) {
    zq_stun_do_next_request(client_.get(), start_ + elapsed);
    return Sent();
  }
  int Feed(const std::string& bytes) {
    return zq_stun_handle_recv_message(client_.get(), bytes.data(), int(bytes.size()), nullptr);
  }

  std::unique_ptr<StunClient> client_;
};

TEST_F(StunClientTest, RepeatsOneRequestAfterItsDelayAtABoundedInterval) {
  for (const auto& [asked, interval] : {std::pair{"", 500ms}, {"50", 100ms}, {"60000", 5000ms}}) {
    Create(std::string("nat_stun_delay_timeout_sec:3\nnat_stun_retry_tmo_msec:") + asked);
    EXPECT_EQ(RequestAt(2999ms), "");
    const std::string first = RequestAt(3s);
    EXPECT_EQ(first, "000100002112a442" + Hex(id_));
    EXPECT_EQ(RequestAt(3s + interval), "");
    EXPECT_EQ(RequestAt(3001ms + interval), first);
  }
  Create("nat_stun_server_addr:no port");
  EXPECT_EQ(client_, nullptr);
}

TEST_F(StunClientTest, FinishesOnlyOnItsOwnSuccessfulAnswer) {
  Create("");
  RequestAt(0s);
  const std::string mapped = std::string("0020") + kXorAddress;
  EXPECT_EQ(Feed("no message"), -1);
  for (const std::string& ignored :
       {WithOtherId(Answer("0101", mapped)), Answer("0111", mapped), Answer("0103", mapped),
        Answer("0101", std::string("0001") + kXorAddress), Answer("0101", "00200000")}) {
    EXPECT_EQ(Feed(ignored), 0);
    EXPECT_FALSE(client_->mapped_address) << Hex(ignored);
  }
  Feed(Answer("0101", mapped));
  Feed(Answer("0101", "00200008 00010000 00000000"));
  EXPECT_EQ(AddressText(client_->mapped_address.value()), "192.0.2.1:32853");
  EXPECT_EQ(RequestAt(1h), "");
}

class TurnClientTest : public ScriptedServerTest {
 protected:
  void Create(const std::string& options = "nat_turn_username:user\nnat_turn_domain:here") {
    client_.reset(zq_turn_create(Options(options).get(), kNoSocket, start_));
  }
  std::string RequestAt(Duration elapsed) {
    zq_turn_do_next_request(client_.get(), start_ + elapsed);
    return Sent();
  }
  std::string RefreshAt(Duration elapsed) {
    zq_turn_handle_refresh(client_.get(), client_->socket.fd(), start_ + elapsed);
    return Sent();
  }
  // The application's data in `bytes`, or "consumed".
  std::string Feed(const std::string& bytes) {
    const int result = zqnat_turn_handle_after_recv(client_.get(), bytes.data(), int(bytes.size()),
                                                    &data_, &length_, &peer_);
    return result == 0 ? Output() : "consumed";
  }
  // The Send indication in hex, or "refused".
  std::string Wrap(const std::string& bytes, Duration elapsed = 0s) {
    const int result = zq_turn_handle_before_send(client_.get(), bytes.data(), int(bytes.size()),
                                                  &data_, &length_, &peer_, start_ + elapsed);
    return result == 0 ? Hex(Output()) : "refused";
  }
  void Allocate() {
    RequestAt(0s);
    Feed(Answer("0113", kNonce));
    Feed(Answer("0103", std::string("0016") + kXorAddress));
  }
  std::string Output() const { return {static_cast<const char*>(data_), size_t(length_)}; }

  TurnReference client_;
  const void* data_ = nullptr;
  int length_ = 0;
  zqrudp_addr_t peer_{};
};

TEST_F(TurnClientTest, AuthenticatesWithTheFirstUsableNonce) {
  Create();
  const std::string bare = RequestAt(0s);
  EXPECT_EQ(bare, "000300002112a442" + Hex(id_));
  for (const std::string& ignored :
       {WithOtherId(Answer("0113", kNonce)), Answer("0113", "00150000"),
        Answer("0113", "00150204" + std::string(2 * 516, '6'))}) {
    EXPECT_EQ(Feed(ignored), "consumed");
  }
  EXPECT_EQ(RequestAt(1000ms), "");
  EXPECT_EQ(RequestAt(1001ms), bare);

  Feed(Answer("0113", kNonce));
  const std::string full = RequestAt(1002ms);
  EXPECT_THAT(FromHex(full),
              StartsWith(FromHex("00030068" + bare.substr(8) + kNonce + "00140004 68657265" +
                                 "00060004 75736572 000d0004 00000078 80220012") +
                         "my_turn_client 1.0" +
                         FromHex("0000 00190004 11000000 00170004 01000000 00080014")));

  Feed(Answer("0113", std::string("00150004 6e657721 0016") + kXorAddress));
  Feed(Answer("0103", "00160004 0001a147"));
  EXPECT_EQ(RequestAt(3s), full);
  Feed(Answer("0103", std::string("0016") + kXorAddress));
  EXPECT_EQ(AddressText(client_->relayed_address.value()), "192.0.2.1:32853");
  EXPECT_EQ(RequestAt(1h), "");
}

TEST_F(TurnClientTest, AsksForNothingWithoutAUserName) {
  Create("");
  EXPECT_EQ(RequestAt(0s), "");
  EXPECT_EQ(RefreshAt(1h), "");
}

TEST_F(TurnClientTest, RefreshesAtOnceThenWhenIdleOrDue) {
  Create();
  Allocate();
  EXPECT_THAT(RefreshAt(0s), AllOf(StartsWith("0004"), HasSubstr("000d000400000078")));
  EXPECT_EQ(RefreshAt(10s), "");
  EXPECT_NE(RefreshAt(11s), "");
  Wrap("busy", 40s);
  EXPECT_EQ(RefreshAt(41s), "");
  EXPECT_NE(RefreshAt(42s), "");

  zqnat_turn_handle_before_close(client_.get(), kNoSocket);
  EXPECT_EQ(Sent(), "");
  zqnat_turn_handle_before_close(client_.get(), client_->socket.fd());
  EXPECT_THAT(Sent(), AllOf(StartsWith("0004"), HasSubstr("000d000400000000")));
}

TEST_F(TurnClientTest, UnwrapsDataAndWrapsTheReplyForTheSamePeer) {
  Create();
  Allocate();
  const std::string data = "00130002 68690000";
  EXPECT_EQ(Feed("not a message"), "not a message");
  EXPECT_EQ(Feed(Answer("0104", "")), "consumed");
  EXPECT_EQ(Feed(Answer("0017", data + "00120000")), "hi");
  EXPECT_EQ(peer_.length, 0);

  const std::string from_peer = data + "0012" + kXorAddress;
  EXPECT_EQ(Feed(Answer("0017", from_peer)), "hi");
  EXPECT_THAT(Wrap("hi"), AllOf(StartsWith("0016"), HasSubstr(Hex(FromHex(from_peer)))));
  EXPECT_EQ(Wrap(std::string(2950, 'x')), "refused");

  Create("nat_turn_software:" + std::string(200, 's'));
  EXPECT_EQ(Wrap("hi"), "refused");
}

TEST(TurnAgainstCoturn, AllocatesWithTheRightPasswordOnly) {
  Lan lan;
  const Coturn coturn(lan.AddHost("198.51.100.2/24"));
  const auto visit = lan.AddHost("198.51.100.3/24").Enter();
  for (const auto& [password, verdict] :
       {std::pair{Coturn::kPassword, "0103"}, {"wrong", "0113"}}) {
    const UdpPeer socket;
    const auto options = MakeKvList(coturn.TurnOptions() + "nat_turn_password:" + password);
    const TurnReference client(zq_turn_create(options.get(), socket.fd()));
    const auto exchange = [&] {
      const std::string answer = socket.Receive().value();
      zq_turn_handle_recv_message(client.get(), answer.data(), int(answer.size()), nullptr, nullptr,
                                  nullptr);
      return Hex(answer.substr(0, 2));
    };
    zq_turn_do_next_request(client.get());
    EXPECT_EQ(exchange(), "0113");
    zq_turn_do_next_request(client.get());
    EXPECT_EQ(exchange(), verdict);
    if (!client->relayed_address) continue;

    zq_turn_handle_refresh(client.get(), socket.fd());
    EXPECT_EQ(exchange(), "0104");
    EXPECT_EQ(zqnat_turn_send_close_allocation(client.get()), 0);
    EXPECT_EQ(exchange(), "0104");
  }
}

}  // namespace
}  // namespace kelvo::test
