#include "networking/net_discovery/lan_broadcast/broadcast_channel_info.h"

#include <utility>

#include "networking/net_discovery/lan_broadcast/addresses.h"
#include "networking/net_discovery/lan_broadcast/ssdp_msg.h"

namespace kelvo::core {
namespace {

constexpr std::chrono::seconds kSweepInterval{3};
constexpr uint64_t kQueueLimit = 255;
// Room for two sweeps: datagrams to absent hosts hold the socket's buffer until ARP gives up.
constexpr uint64_t kSweepQueueLimit = 510;

// For a socket that names the destination of each datagram. Its remote side is never used.
UdpChannelOption ToAnyone(uint64_t queue_limit) {
  return {.remote_ip = "127.0.0.1", .remote_port = "80", .send_queue_limit = queue_limit};
}

void Send(const std::shared_ptr<IUdpChannel>& socket, std::string_view datagram) {
  socket->Send(datagram.data(), static_cast<int>(datagram.size()));
}

}  // namespace

BroadcastChannelInfo::BroadcastChannelInfo(Options options, const std::string& broadcast_port)
    : options_(std::move(options)), broadcast_port_(broadcast_port) {}

void BroadcastChannelInfo::SendBroadCast(std::string_view announcement,
                                         const std::set<std::string>& addresses) {
  const std::string subnet = SubnetBroadcastIp(ip(), options_.mask);
  if (!Open(broadcast_socket_, {.remote_ip = subnet, .remote_port = broadcast_port_})) return;
  Send(broadcast_socket_, announcement);

  if (!Open(unicast_socket_, ToAnyone(kQueueLimit))) return;
  for (const std::string& address : addresses) SendTo(unicast_socket_, address, announcement);
}

void BroadcastChannelInfo::SendUnibroadCast(std::string_view announcement,
                                            const std::set<std::string>& skip,
                                            zemba::TimePoint now) {
  if (!sweep_pace_.Admit(now, kSweepInterval)) return;
  if (!Open(sweep_socket_, ToAnyone(kSweepQueueLimit))) return;
  for (const std::string& address : SweepAddresses(ip(), options_.mask)) {
    if (!skip.contains(address)) SendTo(sweep_socket_, address, announcement);
  }
}

void BroadcastChannelInfo::SendMulticast(std::string_view announcement) {
  const UdpChannelOption to_group = {.remote_ip = TransformMulticastIp(ip()),
                                     .remote_port = broadcast_port_,
                                     .multicast_interface_ip = ip()};
  if (!Open(multicast_socket_, to_group)) return;
  const NormFramer::Frames frames = framer_.Frame(announcement);
  Send(multicast_socket_, frames.info);
  Send(multicast_socket_, frames.data);
}

void BroadcastChannelInfo::SendSSDP(std::string_view announcement) {
  SendToSSDPGroup(ssdp::SSDPMsg(broadcast_port_).Encode(announcement));
}

void BroadcastChannelInfo::SendSSDPQuery() { SendToSSDPGroup(ssdp::SSDPMsg::EncodeQuery()); }

void BroadcastChannelInfo::ResetSocket() {
  for (Socket* socket :
       {&unicast_socket_, &sweep_socket_, &broadcast_socket_, &multicast_socket_, &ssdp_socket_}) {
    if (const Socket open = std::exchange(*socket, nullptr)) open->Close();
  }
}

bool BroadcastChannelInfo::Open(Socket& socket, UdpChannelOption option) {
  if (socket) return true;
  option.poller = options_.poller;
  option.reuse_address = false;
  // Nothing is expected here, and each source left open would cost a descriptor.
  option.on_read = [](const Socket& source, bool, const char*, int) { source->Close(); };
  option.on_read_timeout = [](const Socket&) {};
  socket = options_.local_ports.TryPorts([&](uint16_t port) {
    option.local_port = std::to_string(port);
    return AsioUdp::CreateChannel(options_.logger, option);
  });
  return socket != nullptr;
}

void BroadcastChannelInfo::SendToSSDPGroup(std::string_view text) {
  const UdpChannelOption to_group = {
      .remote_ip = ssdp::kSSDPIp, .remote_port = ssdp::kSSDPPort, .multicast_interface_ip = ip()};
  if (Open(ssdp_socket_, to_group)) Send(ssdp_socket_, text);
}

void BroadcastChannelInfo::SendTo(const Socket& socket, const std::string& address,
                                  std::string_view datagram) {
  socket->SendTo(address, broadcast_port_, datagram.data(), static_cast<int>(datagram.size()));
}

}  // namespace kelvo::core
