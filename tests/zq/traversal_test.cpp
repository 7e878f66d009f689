// Whole punches between two sites behind routers, from the first command to data on the link.
#include <arpa/inet.h>
#include <gmock/gmock.h>

#include <future>

#include "kelvo/zq_nat.h"
#include "support/nat_network.h"
#include "support/resources.h"
#include "udp_peer.h"
#include "zq/kvlist.h"
#include "zq/nat/puncher.h"

namespace kelvo::test {
namespace {

using namespace core;
using nat::Puncher;
using rudp::UniqueSocket;
using testing::ElementsAre;

constexpr int kPatienceMs = static_cast<int>(kPatience.count());
constexpr char kChooser[] = "nat_is_chooser:1\nnat_bind_port:4000\n";

template <typename Work>
auto InBackground(const Host& host, Work work) {
  return host.Run([&] { return std::async(std::launch::async, work); });
}

std::string IpText(uint64_t ip) { return inet_ntoa({htonl(static_cast<uint32_t>(ip))}); }

void ExpectStream(zqrudp_socket_t from, zqrudp_socket_t to) {
  std::string sent(300000, 0);
  rand_bytes(reinterpret_cast<uint8_t*>(sent.data()), sent.size());
  const auto sender = std::async(std::launch::async, [&] {
    for (std::string_view rest = sent; !rest.empty();) {
      const int count = zqrudp_send(from, rest.data(), int(rest.size()), kPatienceMs, 0);
      ASSERT_GT(count, 0);
      rest.remove_prefix(size_t(count));
    }
  });
  std::string received(sent.size(), 0);
  for (std::span rest(received); !rest.empty();) {
    const int count = zqrudp_recv(to, rest.data(), int(rest.size()), kPatienceMs, 0);
    ASSERT_GT(count, 0);
    rest = rest.subspan(size_t(count));
  }
  EXPECT_TRUE(received == sent);
}

// Connects, drops the listener as sessions do, and returns the client's ip as the server sees it.
std::string ExchangeData(UniqueSocket listener, UniqueSocket client, uint64_t ip, uint32_t port) {
  EXPECT_EQ(zqrudp_listen(listener.get()), 0);
  EXPECT_EQ(zqrudp_connect(client.get(), ip, port, kPatienceMs), 0);
  zqrudp_socket_t accepted = nullptr;
  if (zqrudp_accept(listener.get(), &accepted, kPatienceMs) != 0) return "nobody connected";
  const UniqueSocket server(accepted);
  listener.reset();
  ExpectStream(client.get(), accepted);
  ExpectStream(accepted, client.get());
  return inet_ntoa(
      rudp::GetOption<sockaddr_in>(accepted, ZQRUDP_OPT_PEER_ADDRESS).value().sin_addr);
}

// One end of a punch through the C functions.
struct End {
  ~End() { zqrudpnat_destroy_nat(&param); }

  static void OnEvent(void* user, int, int message, int error, zq_kvlist* list, zq_kvlist*) {
    auto* end = static_cast<End*>(user);
    if (message == ZQNAT_MSG_SEND_CMD) {
      zqnat_put_cmd(end->peer->param.nat, KvListText(list).c_str());
    } else {
      end->outcomes.push_back(std::to_string(message) + " " + std::to_string(error));
    }
  }

  void Create(const Host& host, const std::string& options, int is_server) {
    param = {OnEvent, options.c_str(), this};
    ASSERT_EQ(host.Run([&] { return zqrudpnat_create_nat(&param, is_server); }), 0);
  }

  std::string Chosen() const {
    return IpText(param.peer_ip) + ":" + std::to_string(param.peer_port) + ":" +
           std::to_string(param.address_type);
  }

  End* peer;
  zq_rudpnat_param_s param{};
  std::vector<std::string> outcomes{};
  UniqueSocket socket{};
};

class TraversalTest : public testing::Test {
 protected:
  void Punch(const std::string& chooser_options, const std::string& follower_options) {
    chooser_.Create(net_.left().host(), kChooser + chooser_options, 1);
    follower_.Create(net_.right().host(), follower_options, 0);
    auto server = InBackground(net_.left().host(),
                               [&] { return zqrudpnat_server_socket(0, 0, -1, &chooser_.param); });
    follower_.socket.reset(net_.right().host().Run(
        [&] { return zqrudpnat_client_socket(0, 0, -1, &follower_.param); }));
    chooser_.socket.reset(server.get());
    for (End* end : {&chooser_, &follower_}) zqrudpnat_destroy_nat(&end->param);
  }

  std::string UseLink() {
    return ExchangeData(std::move(chooser_.socket), std::move(follower_.socket),
                        follower_.param.peer_ip, follower_.param.peer_port);
  }

  bool AllocationIsReleased() const { return net_.coturn().process().WaitForOutput("lifetime=0"); }

  NatNetwork net_;
  const std::string stun_ = net_.coturn().StunOptions();
  const std::string turn_ = net_.coturn().TurnOptions();
  const size_t descriptors_ = DescriptorCount();
  std::optional<rudp::CoreReference> core_{std::in_place};
  End chooser_{&follower_};
  End follower_{&chooser_};
};

TEST_F(TraversalTest, PunchesThroughTwoRoutersWithStunAlone) {
  Punch(stun_, stun_);
  for (const End* end : {&chooser_, &follower_}) {
    EXPECT_THAT(end->outcomes, ElementsAre("53 0"));
    EXPECT_EQ(end->Chosen(), net_.left().public_ip() + ":4000:2");
  }
  EXPECT_EQ(UseLink(), net_.right().public_ip());
  core_.reset();
  EXPECT_EQ(DescriptorCount(), descriptors_);
}

TEST_F(TraversalTest, FallsBackToTheRelayAndReleasesItWithTheLink) {
  net_.BlockDirectPath();
  Punch(stun_ + turn_ + "nat_total_min_timeout_sec:1", stun_);
  EXPECT_THAT(chooser_.Chosen(), testing::MatchesRegex(net_.server().ip() + ":[0-9]+:4"));
  EXPECT_EQ(follower_.Chosen(), chooser_.Chosen());
  for (const End* end : {&chooser_, &follower_}) {
    EXPECT_EQ(rudp::GetOption<int>(end->socket.get(), ZQRUDP_OPT_DATAGRAM_ROOM), 200);
  }
  EXPECT_EQ(UseLink(), net_.right().public_ip());
  EXPECT_TRUE(AllocationIsReleased());
  core_.reset();
  EXPECT_EQ(DescriptorCount(), descriptors_);
}

TEST_F(TraversalTest, PrefersTheDirectPathAndReleasesTheUnusedRelay) {
  Punch(stun_ + turn_ + "nat_total_min_timeout_sec:3", stun_);
  EXPECT_EQ(follower_.Chosen(), net_.left().public_ip() + ":4000:2");
  EXPECT_TRUE(AllocationIsReleased());
}

TEST_F(TraversalTest, APathThatTheCoreCannotAdoptIsGivenBack) {
  core_.reset();
  Punch(turn_, "");
  EXPECT_THAT(chooser_.outcomes, ElementsAre("53 0"));
  EXPECT_FALSE(chooser_.socket || follower_.socket);
  EXPECT_TRUE(AllocationIsReleased());
  EXPECT_EQ(DescriptorCount(), descriptors_);
}

TEST_F(TraversalTest, ReportsOneTimeoutWhenUdpIsBlocked) {
  net_.BlockUdp();
  const std::string options = stun_ + turn_ + "nat_total_max_timeout_sec:2";
  Punch(options, options);
  for (const End* end : {&chooser_, &follower_}) {
    EXPECT_THAT(end->outcomes, ElementsAre("53 -107"));
    EXPECT_FALSE(end->socket);
  }
  core_.reset();
  EXPECT_EQ(DescriptorCount(), descriptors_);
}

class PuncherTest : public testing::Test {
 protected:
  static Puncher::EventHandler ForwardTo(Puncher* peer) {
    return [peer](int, int message, int, zq_kvlist* list, zq_kvlist*) {
      if (message == ZQNAT_MSG_SEND_CMD) peer->PutCommand(KvListText(list), kPatience);
    };
  }

  std::pair<Puncher::Path, Puncher::Path> PunchForSession(const Host& master, const Host& servant,
                                                          const std::string& stun_server) {
    const auto punch = [&](Puncher& puncher) {
      EXPECT_TRUE(puncher.CreateForSession(stun_server, {20000, 100}, key_));
      return puncher.Punch();
    };
    auto served = InBackground(master, [&] { return punch(server_); });
    auto dialled = servant.Run([&] { return punch(client_); });
    return {served.get(), std::move(dialled)};
  }

  const rudp::CoreReference core_;
  const crypto::peerkey_s key_{.session_key = {1, 2, 3}};
  Puncher server_{Puncher::Side::kServer, ForwardTo(&client_)};
  Puncher client_{Puncher::Side::kClient, ForwardTo(&server_)};
};

TEST_F(PuncherTest, PunchesForASessionWithEncipheredProbes) {
  NatNetwork net;
  auto [served, dialled] =
      PunchForSession(net.left().host(), net.right().host(), net.coturn().address());
  server_.Release();
  client_.Release();
  EXPECT_FALSE(server_.PutCommand("late", 1h));
  EXPECT_EQ(IpText(dialled.ip), net.left().public_ip());
  EXPECT_THAT(dialled.port, testing::AllOf(testing::Ge(20000u), testing::Le(20100u)));
  EXPECT_EQ(
      ExchangeData(std::move(served.socket), std::move(dialled.socket), dialled.ip, dialled.port),
      net.right().public_ip());
}

TEST_F(PuncherTest, CancelEndsTheAcceptThatFollowsAPunch) {
  Lan lan;
  const Host& master = lan.AddHost("10.0.0.2/24");
  const auto paths = PunchForSession(master, lan.AddHost("10.0.0.3/24"), "");
  EXPECT_EQ(paths.second.address_class, ZQNAT_ADDR_INNER);
  zqrudp_socket_t listener = paths.first.socket.get();
  zqrudp_socket_t accepted = nullptr;
  ASSERT_EQ(zqrudp_listen(listener), 0);
  auto accept =
      InBackground(master, [&] { return zqrudp_accept(listener, &accepted, kPatienceMs); });
  server_.Cancel();
  EXPECT_EQ(accept.get(), ZQRUDP_FAILED);
}

TEST_F(PuncherTest, CancelWinsAtAnyMomentWhileCommandsPourIn) {
  const size_t descriptors = DescriptorCount();
  for (int round = 0; round < 30; ++round) {
    Puncher puncher(Puncher::Side::kServer, nullptr);
    const auto commands = std::async(std::launch::async, [&] {
      const std::string text = "nat_cmd:exchange_addr\rnat_out_3parts_addr_list:127.0.0.2:9:1";
      while (puncher.PutCommand(text, 1h)) std::this_thread::sleep_for(50us);
    });
    auto error = std::async(std::launch::async, [&] {
      puncher.Create("nat_is_chooser:1\nnat_total_max_timeout_sec:3600");
      const int result = puncher.Punch().nat_error;
      puncher.Release();
      return result;
    });
    std::this_thread::sleep_for(round * 100us);
    puncher.Cancel();
    EXPECT_EQ(error.get(), ZQNAT_ERROR_STOPPED);
  }
  EXPECT_EQ(DescriptorCount(), descriptors);
}

TEST(SessionPunchOptions, DifferInTheChooserAndTheRelayLines) {
  const std::string common =
      "nat_total_max_timeout_sec:10\r\nnat_total_min_timeout_sec:0\r\nnat_has_stun:1\r\n"
      "nat_stun_delay_timeout_sec:3\r\n";
  const std::string tail =
      "nat_auto_exchange_inner_addr:1\r\nnat_stun_server_addr:stun:1\r\nnat_bind_port:2\r\n";
  EXPECT_EQ(nat::SessionPunchOptions(Puncher::Side::kServer, "stun:1", 2),
            "nat_is_chooser:1\r\n" + common + "nat_has_turn:0\r\nnat_turn_delay_timeout_sec:0\r\n" +
                tail);
  EXPECT_EQ(nat::SessionPunchOptions(Puncher::Side::kClient, "stun:1", 2),
            "nat_is_chooser:0\r\n" + common + tail);
}

}  // namespace
}  // namespace kelvo::test
