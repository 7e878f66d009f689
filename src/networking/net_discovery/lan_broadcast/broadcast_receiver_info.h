#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/net_adaptor.h"
#include "kelvo/zemba/logger.h"
#include "networking/net_discovery/lan_broadcast/receive_socket.h"
#include "networking/net_protocols/discovery_carrier.h"
#include "networking/net_protocols/kelvo.pb.h"

namespace kelvo::core {

// The receiving sockets of one adaptor and one port. Each read opens what is closed, so a socket
// that cannot be opened is tried again at every pass. No read waits. Used on the receiver's thread
// only.
class BroadcastReceiverInfo {
 public:
  using Announcements = std::vector<BroadCastNotify>;

  // What the receiver lends to all its objects.
  struct Shared {
    static constexpr size_t kBufferBytes = 65536;

    // Reading ends early once this is false.
    std::function<bool()> is_running;
    LoggerPtr logger;
    std::vector<char> buffer = std::vector<char>(kBufferBytes);
  };

  // What came on one carrier.
  struct Heard {
    Announcements announcements;
    // Hosts that asked for an announcement.
    std::set<std::string> query_sources;
    // Whether any SSDP text of ours came, even one whose announcement is unreadable.
    bool ssdp_text = false;
  };

  // In the order that a pass reads them.
  static constexpr Carrier kCarriers[] = {Carrier::kSsdp, Carrier::kBroadcast, Carrier::kUnicast,
                                          Carrier::kMulticast};

  BroadcastReceiverInfo(Shared& shared, NetAdaptor adaptor, uint16_t port);

  const NetAdaptor& adaptor() const { return adaptor_; }

  // What came on `carrier` since the last call, opening its socket first.
  Heard Receive(Carrier carrier);

 private:
  using Datagram = ReceiveSocket::Datagram;
  struct CarrierEntry;

  static const CarrierEntry& Entry(Carrier carrier);
  ReceiveSocket& socket(Carrier carrier) { return sockets_[static_cast<size_t>(carrier)]; }

  void OpenBroadcastSocket();
  void OpenUnicastSocket();
  void OpenMulticastSocket();
  void OpenSSDPSocket();
  void TraceMulticastRead() const;
  void TraceSSDPRead() const;

  // Hands over the datagrams that are waiting, up to a budget, empty ones and failed reads too.
  void Drain(const CarrierEntry& entry, Heard& heard);
  void ReadRaw(const Datagram& datagram, Heard& out) const;
  void ReadFramed(const Datagram& datagram, Heard& out) const;
  void ReadSSDP(const Datagram& datagram, Heard& out) const;

  const LoggerPtr& logger() const { return shared_.logger; }

  Shared& shared_;
  const NetAdaptor adaptor_;
  const uint16_t port_;
  const std::string broadcast_ip_;
  const std::string multicast_ip_;
  // A sweep arrives on the unicast socket, so the sweep's stays closed.
  std::array<ReceiveSocket, kCarrierCount> sockets_;
};

}  // namespace kelvo::core
