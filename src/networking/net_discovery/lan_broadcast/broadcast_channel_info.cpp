#include "networking/net_discovery/lan_broadcast/broadcast_channel_info.h"

#include <algorithm>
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

}  // namespace

// One carrier as a local address sends it: where its socket points, and its codec.
struct BroadcastChannelInfo::CarrierEntry {
  Carrier carrier;
  UdpChannelOption (*socket)(const BroadcastChannelInfo& channel);
  // Nothing when the carrier sits this turn out, which leaves its socket as it is.
  std::optional<Datagrams> (*encode)(BroadcastChannelInfo& channel,
                                     const Announcement& announcement);
};

const BroadcastChannelInfo::CarrierEntry& BroadcastChannelInfo::Entry(Carrier carrier) {
  using Channel = BroadcastChannelInfo;
  static constexpr std::array<CarrierEntry, kCarrierCount> kEntries = {{
      {Carrier::kSweep, [](const Channel&) { return ToAnyone(kSweepQueueLimit); },
       [](Channel& channel, const Announcement& announcement) -> std::optional<Datagrams> {
         if (!announcement.reached || !channel.sweep_pace_.Admit(announcement.now, kSweepInterval))
           return std::nullopt;
         Datagrams out;
         for (const std::string& host : SweepAddresses(channel.ip(), channel.options_.mask)) {
           if (!announcement.reached->contains(host)) out.to_hosts.push_back(host);
         }
         return out;
       }},
      {Carrier::kBroadcast,
       [](const Channel& channel) {
         return UdpChannelOption{
             .remote_ip = SubnetBroadcastIp(channel.ip(), channel.options_.mask),
             .remote_port = channel.broadcast_port_};
       },
       [](Channel&, const Announcement& announcement) -> std::optional<Datagrams> {
         return Datagrams{.to_socket = {std::string(announcement.bytes)}};
       }},
      // Answers go out only beside a subnet broadcast, which a channel without one lacks.
      {Carrier::kUnicast, [](const Channel&) { return ToAnyone(kQueueLimit); },
       [](Channel& channel, const Announcement& announcement) -> std::optional<Datagrams> {
         if (!channel.socket(Carrier::kBroadcast)) return std::nullopt;
         return Datagrams{
             .to_hosts = {announcement.query_sources.begin(), announcement.query_sources.end()}};
       }},
      {Carrier::kSsdp,
       [](const Channel& channel) {
         return UdpChannelOption{.remote_ip = ssdp::kSSDPIp,
                                 .remote_port = ssdp::kSSDPPort,
                                 .multicast_interface_ip = channel.ip()};
       },
       [](Channel& channel, const Announcement& announcement) -> std::optional<Datagrams> {
         return Datagrams{
             .to_socket = {ssdp::SSDPMsg(channel.broadcast_port_).Encode(announcement.bytes)}};
       }},
      {Carrier::kMulticast,
       [](const Channel& channel) {
         return UdpChannelOption{.remote_ip = TransformMulticastIp(channel.ip()),
                                 .remote_port = channel.broadcast_port_,
                                 .multicast_interface_ip = channel.ip()};
       },
       [](Channel& channel, const Announcement& announcement) -> std::optional<Datagrams> {
         NormFramer::Frames frames = channel.framer_.Frame(announcement.bytes);
         return Datagrams{.to_socket = {std::move(frames.info), std::move(frames.data)}};
       }},
  }};
  return *std::ranges::find(kEntries, carrier, &CarrierEntry::carrier);
}

BroadcastChannelInfo::BroadcastChannelInfo(Options options, const std::string& broadcast_port)
    : options_(std::move(options)), broadcast_port_(broadcast_port) {}

void BroadcastChannelInfo::Send(Carrier carrier, const Announcement& announcement) {
  const CarrierEntry& entry = Entry(carrier);
  const std::optional<Datagrams> datagrams = entry.encode(*this, announcement);
  if (!datagrams || !Open(entry)) return;
  const Socket& open = socket(carrier);
  for (const std::string& datagram : datagrams->to_socket) {
    open->Send(datagram.data(), static_cast<int>(datagram.size()));
  }
  for (const std::string& host : datagrams->to_hosts) {
    open->SendTo(host, broadcast_port_, announcement.bytes.data(),
                 static_cast<int>(announcement.bytes.size()));
  }
}

void BroadcastChannelInfo::SendSSDPQuery() {
  const CarrierEntry& entry = Entry(Carrier::kSsdp);
  if (!Open(entry)) return;
  const std::string query = ssdp::SSDPMsg::EncodeQuery();
  socket(Carrier::kSsdp)->Send(query.data(), static_cast<int>(query.size()));
}

void BroadcastChannelInfo::ResetSocket() {
  for (Socket& socket : sockets_) {
    if (const Socket open = std::exchange(socket, nullptr)) open->Close();
  }
}

bool BroadcastChannelInfo::Open(const CarrierEntry& entry) {
  Socket& socket = this->socket(entry.carrier);
  if (socket) return true;
  UdpChannelOption option = entry.socket(*this);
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

}  // namespace kelvo::core
