#include "networking/net_discovery/lan_broadcast/broadcast_receiver_info.h"

#include <netinet/in.h>

#include "common/proto_utils.h"
#include "networking/net_discovery/lan_broadcast/addresses.h"
#include "networking/net_discovery/lan_broadcast/norm/norm_msg.h"
#include "networking/net_discovery/lan_broadcast/ssdp_msg.h"

namespace kelvo::core {
namespace {

// Bounds how long a flood can hold up the owner's run loop.
constexpr int kMaxReadsPerSocket = 101;
constexpr size_t kMaxFramedBytes = BroadcastReceiverInfo::Shared::kBufferBytes;
constexpr size_t kMaxUnframedBytes = 64535;

bool AppendParsed(std::string_view bytes, BroadcastReceiverInfo::Announcements& out) {
  BroadCastNotify announcement;
  if (!ParseMessage(bytes, announcement)) return false;
  out.push_back(std::move(announcement));
  return true;
}

}  // namespace

BroadcastReceiverInfo::BroadcastReceiverInfo(Shared& shared, NetAdaptor adaptor, uint16_t port)
    : shared_(shared),
      adaptor_(std::move(adaptor)),
      port_(port),
      broadcast_ip_(SubnetBroadcastIp(adaptor_.ip(), adaptor_.mask())),
      multicast_ip_(TransformMulticastIp(adaptor_.ip())) {}

BroadcastReceiverInfo::SsdpMessages BroadcastReceiverInfo::ReceiveFromSSDP() {
  SsdpMessages messages;
  OpenSSDPSocket();
  const auto trace = [this] {
    KELVO_LOG(logger(), kLogDetail, "Received from ssdp begin");
    KELVO_LOG(logger(), kLogDetail, "Received from ssdp, before recv , msgbuflen {}, addr_len {}",
              kMaxUnframedBytes, sizeof(sockaddr_in));
  };
  const auto read = [&](const Datagram& datagram) { ReadSSDP(datagram, messages); };
  Drain(ssdp_socket_, kMaxUnframedBytes, read, trace);
  return messages;
}

BroadcastReceiverInfo::Announcements BroadcastReceiverInfo::ReceiveFromBroadcast() {
  Announcements announcements;
  OpenBroadcastSocket();
  if (!broadcast_socket_.is_open()) return announcements;
  const auto read = [&](const Datagram& datagram) { ReadRaw(datagram, announcements); };
  Drain(broadcast_socket_, kMaxUnframedBytes, read);
  Drain(unicast_socket_, kMaxUnframedBytes, read);
  return announcements;
}

BroadcastReceiverInfo::Announcements BroadcastReceiverInfo::ReceiveFromMulticast() {
  Announcements announcements;
  OpenMulticastSocket();
  const auto trace = [this] {
    KELVO_LOG(logger(), kLogDetail, "Received from multicast begin");
    KELVO_LOG(logger(), kLogDetail,
              "Received from multicast, before recv , msgbuflen {}, addr_len {}", kMaxFramedBytes,
              sizeof(sockaddr_in));
  };
  const auto read = [&](const Datagram& datagram) { ReadFramed(datagram, announcements); };
  Drain(multicast_socket_, kMaxFramedBytes, read, trace);
  return announcements;
}

void BroadcastReceiverInfo::OpenBroadcastSocket() {
  if (!unicast_socket_.is_open() &&
      !(unicast_socket_.Open() && unicast_socket_.Bind(adaptor_.ip(), port_))) {
    KELVO_LOG(logger(), kLogWarning, "Unicast receiver bind to {} : {} failed, error, {}",
              adaptor_.ip(), port_, unicast_socket_.error());
  }
  if (broadcast_socket_.is_open()) return;
  if (!broadcast_socket_.Open() || !broadcast_socket_.AllowBroadcast()) {
    KELVO_LOG(logger(), kLogWarning, "Setsockopt broadcast failed");
  } else if (!broadcast_socket_.Bind(broadcast_ip_, port_)) {
    KELVO_LOG(logger(), kLogWarning, "Broadcast receiver bind to {} : {} failed, error, {}",
              broadcast_ip_, port_, broadcast_socket_.error());
  }
}

void BroadcastReceiverInfo::OpenMulticastSocket() {
  if (multicast_socket_.is_open()) return;
  if (!multicast_socket_.Open()) {
    KELVO_LOG(logger(), kLogInfo, "Multicast receiver open failed");
    return;
  }
  KELVO_LOG(logger(), kLogDetail, "OpenMulticastSocket , port = {}", port_);
  if (!multicast_socket_.Bind(multicast_ip_, port_)) {
    KELVO_LOG(logger(), kLogWarning, "Multicast receiver bound to {} : {} failed", multicast_ip_,
              port_);
  } else if (!multicast_socket_.JoinGroup(multicast_ip_, adaptor_.ip())) {
    KELVO_LOG(logger(), kLogWarning, "Multicast receiver join to {} : {} failed", multicast_ip_,
              port_);
  }
}

void BroadcastReceiverInfo::OpenSSDPSocket() {
  using namespace ssdp;
  if (ssdp_socket_.is_open()) return;
  if (!ssdp_socket_.Open()) {
    KELVO_LOG(logger(), kLogInfo, "ssdp receiver open failed");
  } else if (!ssdp_socket_.Bind(kSSDPIp, kSSDPPortNumberic)) {
    KELVO_LOG(logger(), kLogWarning, "SSDP receiver bound to {} : {} failed", kSSDPIp, kSSDPPort);
  } else if (!ssdp_socket_.JoinGroup(kSSDPIp, adaptor_.ip())) {
    KELVO_LOG(logger(), kLogWarning, "SSDP receiver join to {} : {} failed", kSSDPIp, kSSDPPort);
  }
}

void BroadcastReceiverInfo::Drain(ReceiveSocket& socket, size_t max_bytes,
                                  const std::function<void(const Datagram&)>& handle,
                                  const std::function<void()>& before_read) {
  for (int reads = 0; reads < kMaxReadsPerSocket && socket.is_open(); ++reads) {
    if (before_read) before_read();
    const auto datagram = socket.Receive(std::span(shared_.buffer).first(max_bytes));
    if (!datagram) return;
    handle(*datagram);
    if (!shared_.is_running()) return;
  }
}

void BroadcastReceiverInfo::ReadRaw(const Datagram& datagram, Announcements& out) const {
  if (datagram.bytes.empty() || AppendParsed(datagram.bytes, out)) return;
  KELVO_LOG(logger(), kLogWarning,
            "Received from subnet broadcast, parse failed, source {} at subnet {}:{}",
            datagram.source_ip, broadcast_ip_, port_);
}

void BroadcastReceiverInfo::ReadFramed(const Datagram& datagram, Announcements& out) const {
  const auto& [bytes, source] = datagram;
  KELVO_LOG(logger(), kLogDetail, "Received from multicast, after recv, recvlen {}", bytes.size());
  if (bytes.empty()) return;
  KELVO_LOG(logger(), kLogDetail,
            "Received from multicast, recvlen {}, try parse norm, source {} at {}:{}", bytes.size(),
            source, multicast_ip_, port_);
  NormMsg message;
  const bool framed = message.InitFromBuffer(bytes);
  KELVO_LOG(logger(), kLogDetail,
            "Received from multicast, recvlen {}, parse norm result {}, source {} at {}:{}",
            bytes.size(), framed, source, multicast_ip_, port_);
  if (framed && message.type() != NormMsg::Type::kData) return;
  const std::string_view payload = framed ? message.payload() : bytes;
  if (payload.empty()) return;

  KELVO_LOG(logger(), kLogDetail, "Received from multicast, size {}, try parse, source {} at {}:{}",
            payload.size(), source, multicast_ip_, port_);
  if (AppendParsed(payload, out)) {
    KELVO_LOG(logger(), kLogDetail,
              "Received from multicast, size {}, parse success, source {} at {}:{}", payload.size(),
              source, multicast_ip_, port_);
  } else {
    KELVO_LOG(logger(), kLogWarning,
              "Received from multicast, size {}, parse failed, source {} at {}:{}", payload.size(),
              source, multicast_ip_, port_);
  }
}

void BroadcastReceiverInfo::ReadSSDP(const Datagram& datagram, SsdpMessages& out) const {
  KELVO_LOG(logger(), kLogDetail, "Received from ssdp, after recv , recvlen {}, addr_len {}",
            datagram.bytes.size(), sizeof(sockaddr_in));
  if (datagram.bytes.empty()) return;
  const auto message = ssdp::SSDPMsg(std::to_string(port_)).DecodeData(datagram.bytes);
  KELVO_LOG(logger(), kLogDetail, "Received from ssdp, after decode");
  if (!message) return;
  out.any = true;
  if (message->is_query) {
    out.query_sources.insert(datagram.source_ip);
  } else {
    AppendParsed(message->data, out.announcements);
  }
}

}  // namespace kelvo::core
