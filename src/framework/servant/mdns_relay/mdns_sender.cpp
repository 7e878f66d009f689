#include "framework/servant/mdns_relay/mdns_sender.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <vector>

#include "common/interface_list.h"
#include "common/rudp/address.h"
#include "zemba/descriptor.h"

namespace kelvo::core {
namespace {

constexpr uint32_t kMdnsGroup = 0xE00000FB;  // 224.0.0.251
constexpr uint16_t kMdnsPort = 5353;
constexpr size_t kMaxSockets = 8;
constexpr int kOn = 1;
constexpr unsigned char kLinkLocalTtl = 1;
constexpr unsigned char kLoopBack = 1;

// Interfaces that are down are listed too: a link that is away for a moment must not end the
// announcements for good.
std::vector<in_addr> InterfaceAddresses() {
  const InterfaceList interfaces;
  if (interfaces.failed()) std::puts("Unable to get interface addresses");

  std::vector<in_addr> addresses;
  for (const ifaddrs* entry : interfaces.OfFamily(AF_INET)) {
    const in_addr address = Ipv4Of(entry->ifa_addr);
    if (address.s_addr != htonl(INADDR_LOOPBACK)) addresses.push_back(address);
  }
  return addresses;
}

sockaddr_in OnMdnsPort(uint32_t ip) { return rudp::Address{ip, kMdnsPort}.ToNative(); }

template <typename Value>
bool SetOption(const zemba::Descriptor& socket, int level, int name, const Value& value) {
  return setsockopt(socket.get(), level, name, &value, sizeof value) == 0;
}

// Receivers heed only what comes from the mDNS port, which the host's own responder holds as well.
zemba::Descriptor OpenSocket(in_addr interface) {
  zemba::Descriptor udp(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  SetOption(udp, SOL_SOCKET, SO_REUSEADDR, kOn);
  SetOption(udp, SOL_SOCKET, SO_REUSEPORT, kOn);
  SetOption(udp, IPPROTO_IP, IP_MULTICAST_TTL, kLinkLocalTtl);
  SetOption(udp, IPPROTO_IP, IP_MULTICAST_LOOP, kLoopBack);

  const ip_mreq membership{.imr_multiaddr = {htonl(kMdnsGroup)}, .imr_interface = interface};
  if (!SetOption(udp, IPPROTO_IP, IP_ADD_MEMBERSHIP, membership)) return zemba::Descriptor();
  SetOption(udp, IPPROTO_IP, IP_MULTICAST_IF, interface);

  const sockaddr_in local = OnMdnsPort(INADDR_ANY);
  const bool bound = bind(udp.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
  return bound ? std::move(udp) : zemba::Descriptor();
}

std::vector<zemba::Descriptor> OpenSockets() {
  std::vector<zemba::Descriptor> sockets;
  for (const in_addr interface : InterfaceAddresses()) {
    if (zemba::Descriptor udp = OpenSocket(interface)) sockets.push_back(std::move(udp));
    if (sockets.size() == kMaxSockets) break;
  }
  return sockets;
}

}  // namespace

MdnsSendResult SendMdnsMessage(std::string_view message) {
  const std::vector<zemba::Descriptor> sockets = OpenSockets();
  if (sockets.empty()) {
    std::puts("Failed to open any client sockets");
    return MdnsSendResult::kNoSocket;
  }

  const sockaddr_in group = OnMdnsPort(kMdnsGroup);
  MdnsSendResult result = MdnsSendResult::kNothingSent;
  for (const zemba::Descriptor& udp : sockets) {
    const ssize_t sent = sendto(udp.get(), message.data(), message.size(), 0,
                                reinterpret_cast<const sockaddr*>(&group), sizeof group);
    if (sent >= 0) result = MdnsSendResult::kSent;
  }
  return result;
}

}  // namespace kelvo::core
