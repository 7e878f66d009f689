// Datagrams into the sockets of LAN discovery, and from there into a master and a servant.
//
//   unicast bytes, broadcast bytes, multicast bytes, ssdp bytes
#include <arpa/inet.h>

#include <map>

#include "framework/master/kelvo_master.h"
#include "framework/servant/kelvo_servant.h"
#include "networking/net_discovery/lan_broadcast/ssdp_msg.h"
#include "support/network.h"
#include "support/session.h"

namespace kelvo::fuzz {
namespace {

using namespace core;

constexpr const char* kIp = "10.7.0.1";
constexpr uint16_t kPort = 21000;

sockaddr_in AddressOf(const char* ip, uint16_t port) {
  return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {inet_addr(ip)}};
}

// The engines read their own sockets only every two seconds. So they stay without a network, and
// one receiver, which reads at once, hears for both.
class Listeners {
 public:
  Listeners() {
    master_.set_logger(Log());
    servant_.set_logger(Log());
    Check(master_.Start() == 0 && servant_.Start() == 0, "both engines start");
    visit_.emplace(lan_.AddHost(std::string(kIp) + "/24"));
    OpenReceiver();
    OpenSender();
  }

  void Play(std::string_view input) {
    for (Step& step : Steps(input)) {
      const auto found = destinations_.find(step.verb());
      if (found == destinations_.end()) continue;
      const std::string datagram = step.Bytes();
      sendto(sender_.get(), datagram.data(), datagram.size(), 0,
             reinterpret_cast<const sockaddr*>(&found->second), sizeof(sockaddr_in));
    }
    Receive();
    for (KelvoInternalContext* context : contexts_) {
      ReadTables(*context);
      context->master_info_manager().GetChannelAbilityByWanId("room");
      context->master_info_manager().Clear();
    }
  }

 private:
  void OpenReceiver() {
    LocalBroadcastReceiver::Adaptors adaptors;
    adaptors.ReplaceGet(kIp, NetAdaptor("eth0", kIp, "255.255.255.0", "", kAdaptorWired, true, 0));
    receiver_.set_logger(Log());
    receiver_.SetBroadcastPort(kPort);
    receiver_.SetLocalAdaptors(adaptors);
    receiver_.SetBroadcastReceivedCallback([this](const BroadcastInfo& info) {
      for (KelvoInternalContext* context : contexts_) context->PostBroadCast(info);
    });
    Receive();
  }

  // Bound, because the source address is what chooses the interface for a group.
  void OpenSender() {
    sender_ = test::Descriptor(socket(AF_INET, SOCK_DGRAM, 0));
    const int on = 1;
    const sockaddr_in source = AddressOf(kIp, 0);
    Check(setsockopt(sender_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
              bind(sender_.get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0,
          "the sender has a socket");
  }

  void Receive() {
    std::set<std::string> query_sources;
    receiver_.RecvBroadcast(query_sources);
  }

  const std::map<std::string_view, sockaddr_in> destinations_ = {
      {"unicast", AddressOf(kIp, kPort)},
      {"broadcast", AddressOf("10.7.0.255", kPort)},
      {"multicast", AddressOf("239.10.7.0", kPort)},
      {"ssdp", AddressOf(ssdp::kSSDPIp, ssdp::kSSDPPortNumberic)}};
  KelvoMaster master_;
  KelvoServant servant_;
  KelvoInternalContext* const contexts_[2] = {&master_.context(), &servant_.context()};
  test::Lan lan_;
  std::optional<test::Host::Visit> visit_;
  LocalBroadcastReceiver receiver_{[] { return true; }};
  test::Descriptor sender_;
};

}  // namespace

void Run(std::string_view input) {
  static Listeners listeners;
  listeners.Play(input);
}

}  // namespace kelvo::fuzz
