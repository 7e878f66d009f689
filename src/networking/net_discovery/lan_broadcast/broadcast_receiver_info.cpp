#include "networking/net_discovery/lan_broadcast/broadcast_receiver_info.h"

#include <netinet/in.h>

#include <algorithm>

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

// One carrier as an adaptor hears it: how its socket opens, and its codec.
struct BroadcastReceiverInfo::CarrierEntry {
  Carrier carrier;
  size_t max_bytes;
  void (BroadcastReceiverInfo::*open)();
  void (BroadcastReceiverInfo::*decode)(const Datagram&, Heard&) const;
  // Traces each wait for a datagram. May be null.
  void (BroadcastReceiverInfo::*before_read)() const;
};

const BroadcastReceiverInfo::CarrierEntry& BroadcastReceiverInfo::Entry(Carrier carrier) {
  using R = BroadcastReceiverInfo;
  static constexpr CarrierEntry kEntries[] = {
      {Carrier::kSsdp, kMaxUnframedBytes, &R::OpenSSDPSocket, &R::ReadSSDP, &R::TraceSSDPRead},
      {Carrier::kBroadcast, kMaxUnframedBytes, &R::OpenBroadcastSocket, &R::ReadRaw, nullptr},
      {Carrier::kUnicast, kMaxUnframedBytes, &R::OpenUnicastSocket, &R::ReadRaw, nullptr},
      {Carrier::kMulticast, kMaxFramedBytes, &R::OpenMulticastSocket, &R::ReadFramed,
       &R::TraceMulticastRead},
  };
  return *std::ranges::find(kEntries, carrier, &CarrierEntry::carrier);
}

BroadcastReceiverInfo::BroadcastReceiverInfo(Shared& shared, NetAdaptor adaptor, uint16_t port)
    : shared_(shared),
      adaptor_(std::move(adaptor)),
      port_(port),
      broadcast_ip_(SubnetBroadcastIp(adaptor_.ip(), adaptor_.mask())),
      multicast_ip_(TransformMulticastIp(adaptor_.ip())) {}

BroadcastReceiverInfo::Heard BroadcastReceiverInfo::Receive(Carrier carrier) {
  const CarrierEntry& entry = Entry(carrier);
  Heard heard;
  (this->*entry.open)();
  Drain(entry, heard);
  return heard;
}

void BroadcastReceiverInfo::OpenBroadcastSocket() {
  ReceiveSocket& broadcast = socket(Carrier::kBroadcast);
  if (broadcast.is_open()) return;
  if (!broadcast.Open() || !broadcast.AllowBroadcast()) {
    KELVO_LOG(logger(), kLogWarning, "Setsockopt broadcast failed");
  } else if (!broadcast.Bind(broadcast_ip_, port_)) {
    KELVO_LOG(logger(), kLogWarning, "Broadcast receiver bind to {} : {} failed, error, {}",
              broadcast_ip_, port_, broadcast.error());
  }
}

// Hosts are heard one by one only beside their subnet's broadcast.
void BroadcastReceiverInfo::OpenUnicastSocket() {
  ReceiveSocket& unicast = socket(Carrier::kUnicast);
  if (unicast.is_open() || !socket(Carrier::kBroadcast).is_open()) return;
  if (!unicast.Open() || !unicast.Bind(adaptor_.ip(), port_)) {
    KELVO_LOG(logger(), kLogWarning, "Unicast receiver bind to {} : {} failed, error, {}",
              adaptor_.ip(), port_, unicast.error());
  }
}

void BroadcastReceiverInfo::OpenMulticastSocket() {
  ReceiveSocket& multicast = socket(Carrier::kMulticast);
  if (multicast.is_open()) return;
  if (!multicast.Open()) {
    KELVO_LOG(logger(), kLogInfo, "Multicast receiver open failed");
    return;
  }
  KELVO_LOG(logger(), kLogDetail, "OpenMulticastSocket , port = {}", port_);
  if (!multicast.Bind(multicast_ip_, port_)) {
    KELVO_LOG(logger(), kLogWarning, "Multicast receiver bound to {} : {} failed", multicast_ip_,
              port_);
  } else if (!multicast.JoinGroup(multicast_ip_, adaptor_.ip())) {
    KELVO_LOG(logger(), kLogWarning, "Multicast receiver join to {} : {} failed", multicast_ip_,
              port_);
  }
}

void BroadcastReceiverInfo::OpenSSDPSocket() {
  using namespace ssdp;
  ReceiveSocket& group = socket(Carrier::kSsdp);
  if (group.is_open()) return;
  if (!group.Open()) {
    KELVO_LOG(logger(), kLogInfo, "ssdp receiver open failed");
  } else if (!group.Bind(kSSDPIp, kSSDPPortNumberic)) {
    KELVO_LOG(logger(), kLogWarning, "SSDP receiver bound to {} : {} failed", kSSDPIp, kSSDPPort);
  } else if (!group.JoinGroup(kSSDPIp, adaptor_.ip())) {
    KELVO_LOG(logger(), kLogWarning, "SSDP receiver join to {} : {} failed", kSSDPIp, kSSDPPort);
  }
}

void BroadcastReceiverInfo::TraceMulticastRead() const {
  KELVO_LOG(logger(), kLogDetail, "Received from multicast begin");
  KELVO_LOG(logger(), kLogDetail,
            "Received from multicast, before recv , msgbuflen {}, addr_len {}", kMaxFramedBytes,
            sizeof(sockaddr_in));
}

void BroadcastReceiverInfo::TraceSSDPRead() const {
  KELVO_LOG(logger(), kLogDetail, "Received from ssdp begin");
  KELVO_LOG(logger(), kLogDetail, "Received from ssdp, before recv , msgbuflen {}, addr_len {}",
            kMaxUnframedBytes, sizeof(sockaddr_in));
}

void BroadcastReceiverInfo::Drain(const CarrierEntry& entry, Heard& heard) {
  ReceiveSocket& socket = this->socket(entry.carrier);
  for (int reads = 0; reads < kMaxReadsPerSocket && socket.is_open(); ++reads) {
    if (entry.before_read) (this->*entry.before_read)();
    const auto datagram = socket.Receive(std::span(shared_.buffer).first(entry.max_bytes));
    if (!datagram) return;
    (this->*entry.decode)(*datagram, heard);
    if (!shared_.is_running()) return;
  }
}

void BroadcastReceiverInfo::ReadRaw(const Datagram& datagram, Heard& out) const {
  if (datagram.bytes.empty() || AppendParsed(datagram.bytes, out.announcements)) return;
  KELVO_LOG(logger(), kLogWarning,
            "Received from subnet broadcast, parse failed, source {} at subnet {}:{}",
            datagram.source_ip, broadcast_ip_, port_);
}

void BroadcastReceiverInfo::ReadFramed(const Datagram& datagram, Heard& out) const {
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
  if (AppendParsed(payload, out.announcements)) {
    KELVO_LOG(logger(), kLogDetail,
              "Received from multicast, size {}, parse success, source {} at {}:{}", payload.size(),
              source, multicast_ip_, port_);
  } else {
    KELVO_LOG(logger(), kLogWarning,
              "Received from multicast, size {}, parse failed, source {} at {}:{}", payload.size(),
              source, multicast_ip_, port_);
  }
}

void BroadcastReceiverInfo::ReadSSDP(const Datagram& datagram, Heard& out) const {
  KELVO_LOG(logger(), kLogDetail, "Received from ssdp, after recv , recvlen {}, addr_len {}",
            datagram.bytes.size(), sizeof(sockaddr_in));
  if (datagram.bytes.empty()) return;
  const auto message = ssdp::SSDPMsg(std::to_string(port_)).DecodeData(datagram.bytes);
  KELVO_LOG(logger(), kLogDetail, "Received from ssdp, after decode");
  if (!message) return;
  out.ssdp_text = true;
  if (message->is_query) {
    out.query_sources.insert(datagram.source_ip);
  } else {
    AppendParsed(message->data, out.announcements);
  }
}

}  // namespace kelvo::core
