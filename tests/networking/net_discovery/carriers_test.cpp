#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <net/ethernet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>

#include <map>

#include "common/proto_utils.h"
#include "kelvo/config_manager.h"
#include "networking/net_base/asio_common/io_poller.h"
#include "networking/net_discovery/lan_broadcast/local_broadcast_receiver.h"
#include "networking/net_discovery/lan_broadcast/local_broadcast_sender.h"
#include "support/network.h"
#include "support/process.h"
#include "support/resources.h"
#include "support/scratch_dir.h"

namespace kelvo::core {
namespace {

using namespace test;
using namespace std::string_literals;
using testing::ElementsAre;
using testing::Pair;
using testing::UnorderedElementsAre;

constexpr uint16_t kPort = 21000;
const std::string kMask = "255.255.255.0";

void SendDatagram(const Host& from, const std::string& ip, uint16_t port, std::string_view bytes) {
  const Descriptor fd(from.Run([] { return socket(AF_INET, SOCK_DGRAM, 0); }));
  const sockaddr_in to = {AF_INET, htons(port), {inet_addr(ip.c_str())}};
  sendto(fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
         sizeof to);
}

// Sees the UDP datagrams that leave a host.
class Tap {
 public:
  struct Datagram {
    std::string destination;
    uint16_t source_port;
    std::string payload;
  };

  explicit Tap(const Host& host)
      : fd_(host.Run([] { return socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL)); })) {}

  // Waits for `count` datagrams, and a little longer for any surplus.
  std::vector<Datagram> Take(size_t count) {
    std::vector<Datagram> seen;
    EXPECT_TRUE(WaitUntil([&] { return ReadInto(seen) >= count; }));
    EXPECT_FALSE(WaitUntil([&] { return ReadInto(seen) > count; }, 200ms));
    return seen;
  }

  std::map<std::string, int> CountByDestination(size_t total) {
    std::map<std::string, int> counts;
    for (const Datagram& datagram : Take(total)) ++counts[datagram.destination];
    return counts;
  }

 private:
  size_t ReadInto(std::vector<Datagram>& seen) {
    struct {
      iphdr ip;
      udphdr udp;
      char payload[2000];
    } packet;
    while (recv(fd_.get(), &packet, sizeof packet, MSG_DONTWAIT) > 0) {
      if (packet.ip.version != 4 || packet.ip.protocol != IPPROTO_UDP) continue;
      seen.push_back({inet_ntoa({packet.ip.daddr}) + (":" + std::to_string(ntohs(packet.udp.dest))),
                      ntohs(packet.udp.source),
                      std::string(packet.payload, ntohs(packet.udp.len) - sizeof(udphdr))});
    }
    return seen.size();
  }

  Descriptor fd_;
};

// A receiver on a host, run one pass at a time.
class Listener {
 public:
  Listener(const Host& host, uint16_t port) : host_(host) {
    LocalBroadcastReceiver::Adaptors adaptors;
    adaptors.ReplaceGet(host.ip(), "id", host.ip(), kMask, "", kAdaptorGeneric, true, 0);
    receiver.SetLocalAdaptors(adaptors);
    receiver.SetBroadcastPort(port);
    receiver.SetBroadcastReceivedCallback([this](const auto& info) { heard.push_back(info); });
    Pass();
  }

  size_t Pass() {
    host_.Run([this] { receiver.RecvBroadcast(query_sources); });
    return heard.size();
  }
  bool Hears(size_t count) {
    return WaitUntil([&] { return Pass() >= count; });
  }

  LocalBroadcastReceiver receiver{[] { return true; }};
  std::vector<BroadcastInfo> heard;
  std::set<std::string> query_sources;

 private:
  const Host& host_;
};

class CarriersTest : public testing::Test {
 protected:
  CarriersTest() {
    poller_->Start("poller", 1);
    sender_.SetBroadCastPort(kPort);
    sender_.SetServerStart(true);
    sender_.AddAddr("10.1.2.3", kMask, "22001");
  }

  void Configure(const std::string& lan) {
    ASSERT_TRUE(config_.MergeConfigFromStr(R"({"lan_config": {)" + lan + "}}"));
  }
  bool SendPass(const std::set<std::string>& query_sources = {}) {
    return sender_.SendBroadCast(query_sources, now_ += 2s);
  }

  Lan lan_;
  Host& master_ = lan_.AddHost("10.1.2.3/24");
  Host& servant_ = lan_.AddHost("10.1.2.4/24");
  Host::Visit on_master_ = master_.Enter();
  ConfigManager config_;
  std::shared_ptr<IoPollerThreadInterface> poller_ = CreateIoPollerThread();
  LocalBroadcastSender sender_{config_,
                               poller_,
                               {.master_id = [] { return "teacher"; },
                                .relay =
                                    [](const auto&, auto& reached) {
                                      reached.insert("10.1.2.10");
                                      return true;
                                    }}};
  zemba::TimePoint now_;
};

TEST_F(CarriersTest, APassReachesEveryCarrierAndTheQuerySources) {
  Configure(R"("cmd_channel": 3)");
  Tap tap(master_);
  Listener listener(servant_, kPort);
  Listener neighbour_process(servant_, kPort);
  EXPECT_TRUE(sender_.SetBroadcastMasterInfo("code", "info"));
  EXPECT_FALSE(sender_.SetBroadcastMasterInfo("code", std::string(1025, 'x')));
  SendPass({"10.1.2.4"});
  EXPECT_FALSE(sender_.SendBroadCast({}, now_ + 999ms));

  EXPECT_THAT(tap.CountByDestination(5),
              UnorderedElementsAre(Pair("10.1.2.255:21000", 1), Pair("10.1.2.4:21000", 1),
                                   Pair("239.255.255.250:1900", 1), Pair("239.10.1.2:21000", 2)));
  // The two share the unicast.
  ASSERT_TRUE(WaitUntil([&] { return listener.Pass() + neighbour_process.Pass() == 7; }));
  EXPECT_EQ(std::ranges::count(listener.heard, true, &BroadcastInfo::is_multicast), 1);
  for (const BroadcastInfo& info : listener.heard) {
    EXPECT_NE(info.is_multicast, info.is_broadcast);
    EXPECT_EQ(info.adaptor.ip(), "10.1.2.4");
    const BroadCastNotify& notify = info.notify;
    EXPECT_EQ(std::tuple(notify.ip(), notify.port(), notify.master_uuid(), notify.master_code(),
                         notify.master_info(), notify.is_server_start(), notify.has_data()),
              std::tuple("10.1.2.3", 22001, "teacher", "code", "info", true, false));
    EXPECT_EQ(std::tuple(notify.seq(), notify.is_short_connection(), notify.is_device_discovery(),
                         notify.cmd_channel(), notify.has_session_id(), notify.has_class_code()),
              std::tuple(0, true, false, 3, false, false));
    EXPECT_THAT(notify.sender_uuid(),
                testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                      "[0-9a-f]{12}"));
    EXPECT_EQ(notify.sender_uuid(), listener.heard.front().notify.sender_uuid());
  }
}

TEST_F(CarriersTest, EachAnnouncementNamesTheCarrierThatBroughtIt) {
  Configure(R"("broadcast_relay_enable": true)");
  Listener listener(servant_, kPort);
  SendPass({"10.1.2.4"});

  // The sweep and the answer to the query both come straight to this host.
  ASSERT_TRUE(listener.Hears(5));
  std::vector<Carrier> carriers;
  for (const BroadcastInfo& info : listener.heard) {
    carriers.push_back(info.carrier.value());
    EXPECT_EQ(info.is_multicast, info.carrier == Carrier::kMulticast);
    EXPECT_NE(info.is_multicast, info.is_broadcast);
  }
  EXPECT_THAT(carriers,
              UnorderedElementsAre(Carrier::kUnicast, Carrier::kUnicast, Carrier::kBroadcast,
                                   Carrier::kSsdp, Carrier::kMulticast));
  EXPECT_EQ(listener.Pass(), 5);
}

TEST_F(CarriersTest, TheLargestContentArrivesUnderTheExtraAddressAndTheOwn) {
  Configure(R"("extra_announce_ip": "192.0.2.1")");
  Listener listener(servant_, kPort);
  const std::string content(BroadcastContent::kMaxBytes + 1, 'c');
  EXPECT_FALSE(sender_.SetBroadCastContent(9, content.data(), content.size(), 100, 1));
  EXPECT_TRUE(sender_.SetBroadCastContent(9, content.data(), content.size() - 1, 100, 1));
  SendPass();

  ASSERT_TRUE(listener.Hears(6));
  std::map<std::string, int> addresses;
  for (const BroadcastInfo& info : listener.heard) {
    ++addresses[info.notify.ip()];
    EXPECT_EQ(info.notify.data().size(), BroadcastContent::kMaxBytes);
    EXPECT_EQ(info.notify.session_id(), 9);
    EXPECT_EQ(info.notify.seq(), 0);
  }
  EXPECT_THAT(addresses, ElementsAre(Pair("10.1.2.3", 3), Pair("192.0.2.1", 3)));
}

TEST_F(CarriersTest, SsdpFollowsAPortChangeAndCarriesQueries) {
  Configure(R"("broadcast_enable": false, "multicast_enable": false)");
  Listener on_old_port(servant_, kPort);
  Listener on_new_port(servant_, 40000);
  SendPass();
  ASSERT_TRUE(on_old_port.Hears(1));

  sender_.SetBroadCastPort(40000);
  sender_.ResetSocket();
  sender_.SendQuerySignal();
  SendPass();
  ASSERT_TRUE(on_new_port.Hears(1));
  EXPECT_EQ(on_new_port.heard.front().notify.seq(), 1);
  EXPECT_EQ(on_old_port.Pass(), 1);
  EXPECT_THAT(on_old_port.query_sources, ElementsAre("10.1.2.3"));
  EXPECT_TRUE(on_old_port.receiver.received_query_signal());
}

TEST_F(CarriersTest, TheSweepSkipsConnectedServantsLargeNetworksAndHastyPasses) {
  Configure(R"("broadcast_relay_enable": true, "broadcast_enable": false, "ssdp_enable": false,
               "multicast_enable": false)");
  lan_.Attach(master_, "10.9.0.3/16");
  sender_.AddAddr("10.9.0.3", "255.255.0.0", "22002");
  // Counted before ARP, which absent hosts would never answer.
  master_.Shell(
      "nft 'add table ip t; add chain ip t out { type filter hook output priority 0; };"
      "add rule ip t out ip daddr 10.1.2.10 counter;"
      "add rule ip t out udp dport 21000 counter'");
  const auto counted = [&](const std::string& rule) {
    return master_.Shell("nft list ruleset").find(rule) != std::string::npos;
  };
  SendPass();
  SendPass();
  EXPECT_TRUE(WaitUntil([&] { return counted("21000 counter packets 253 "); }));
  SendPass();
  EXPECT_TRUE(WaitUntil([&] { return counted("21000 counter packets 506 "); }));
  EXPECT_TRUE(counted("10.1.2.10 counter packets 0 "));
}

TEST_F(CarriersTest, AnIndependentDissectorReadsTheMulticastHeaders) {
  Configure(R"("broadcast_enable": false, "ssdp_enable": false)");
  Tap tap(master_);
  SendPass();
  const std::vector<Tap::Datagram> datagrams = tap.Take(2);
  ASSERT_EQ(datagrams.size(), 2);
  const std::string& info = datagrams[0].payload;
  const std::string& data = datagrams[1].payload;
  ASSERT_GT(data.size(), 32);

  std::string dump;
  for (const std::string& payload : {info, data}) {
    dump += "0000";
    for (const uint8_t byte : payload) dump += fmt::format(" {:02x}", byte);
    dump += "\n";
  }
  const ScratchDir folder;
  const std::string source = fmt::format("{}.{}.{}.{}", uint8_t(info[4]), uint8_t(info[5]),
                                         uint8_t(info[6]), uint8_t(info[7]));
  EXPECT_EQ(Shell("text2pcap -q -u 1,21000 " + folder.Write("dump", dump) + " - 2>/dev/null | " +
                  "tshark -r - -d udp.port==21000,norm -T fields -e norm.version -e norm.type " +
                  "-e norm.hlen -e norm.sequence -e norm.source_id -e norm.instance_id " +
                  "-e norm.flags -e norm.fec_encoding_id -e norm.object_transport_id " +
                  "-e norm.payload 2>/dev/null"),
            "1\t1\t7\t1\t" + source + "\t0\t0x04\t5\t0x0000\t6e6f696e666f00\n" + "1\t2\t8\t2\t" +
                source + "\t0\t0x04\t5\t0x0000\t\n");

  // The dissector takes the FTI of an INFO for another layout, so its bytes are compared here.
  const size_t announced = data.size() - 32;
  const std::string fti =
      "\x40\x03\0\0\0\0"s + char(announced >> 8) + char(announced & 0xFF) + "\xC8\0\x04\x01"s;
  EXPECT_EQ(info.substr(16, 12), fti);
  EXPECT_EQ(data.substr(16, 16), "\0\0\0\0"s + fti);
  BroadCastNotify notify;
  ASSERT_TRUE(ParseMessage(std::string_view(data).substr(32), notify));
  EXPECT_EQ(notify.ip(), "10.1.2.3");
}

TEST_F(CarriersTest, APassReadsABoundedNumberOfDatagramsEvenIfTheyAreEmpty) {
  Listener listener(servant_, kPort);
  BroadCastNotify notify;
  notify.set_ip("10.1.2.3");
  SendDatagram(servant_, "10.1.2.4", kPort, notify.SerializePartialAsString());
  notify.set_port(1);
  for (int i = 0; i < 150; ++i) {
    SendDatagram(servant_, "10.1.2.4", kPort, i < 50 ? "" : notify.SerializeAsString());
  }
  EXPECT_LE(listener.Pass(), 50);
  EXPECT_TRUE(listener.Hears(100));
  EXPECT_EQ(listener.Pass(), 100);
}

TEST_F(CarriersTest, SocketsNumberedBeyondASelectSetAreRead) {
  constexpr int kSelectSetSize = 1024;
  std::vector<Descriptor> taken;
  while (taken.empty() || taken.back().get() < kSelectSetSize) {
    taken.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(taken.back().get(), 0);
  }
  Listener listener(servant_, kPort);
  SendPass();
  EXPECT_TRUE(listener.Hears(3));
}

TEST_F(CarriersTest, JunkFromManySourcesCostsNoDescriptorsOrMemory) {
  Tap tap(master_);
  SendPass();
  const uint16_t sending_port = tap.Take(4).front().source_port;
  Listener listener(master_, kPort);
  const size_t descriptors = DescriptorCount();
  const size_t allocated = AllocatedBytes();
  for (int source = 0; source < 2000; ++source) {
    SendDatagram(servant_, "10.1.2.3", sending_port, "junk");
    SendDatagram(servant_, "10.1.2.3", kPort, "junk");
    if (source % 50 == 0) listener.Pass();
  }
  EXPECT_TRUE(WaitUntil([&] { return DescriptorCount() <= descriptors; }));
  EXPECT_TRUE(WaitUntil([&] { return AllocatedBytes() < allocated + (256 << 10); }));
  EXPECT_EQ(listener.Pass(), 0);
}

}  // namespace
}  // namespace kelvo::core
