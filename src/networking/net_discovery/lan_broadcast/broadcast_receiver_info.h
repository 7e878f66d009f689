#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/net_adaptor.h"
#include "kelvo/zemba/logger.h"
#include "networking/net_discovery/lan_broadcast/receive_socket.h"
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

  // What came on the SSDP group.
  struct SsdpMessages {
    Announcements announcements;
    std::set<std::string> query_sources;
    // Whether any text of ours came, even one whose announcement is unreadable.
    bool any = false;
  };

  BroadcastReceiverInfo(Shared& shared, NetAdaptor adaptor, uint16_t port);

  const NetAdaptor& adaptor() const { return adaptor_; }

  SsdpMessages ReceiveFromSSDP();
  // What was sent to the subnet, and then what was sent to this host.
  Announcements ReceiveFromBroadcast();
  Announcements ReceiveFromMulticast();

 private:
  using Datagram = ReceiveSocket::Datagram;

  void OpenBroadcastSocket();
  void OpenMulticastSocket();
  void OpenSSDPSocket();

  // Hands over the datagrams that are waiting, up to a budget, empty ones and failed reads too.
  // `before_read` is for tracing.
  void Drain(ReceiveSocket& socket, size_t max_bytes,
             const std::function<void(const Datagram&)>& handle,
             const std::function<void()>& before_read = nullptr);
  void ReadRaw(const Datagram& datagram, Announcements& out) const;
  void ReadFramed(const Datagram& datagram, Announcements& out) const;
  void ReadSSDP(const Datagram& datagram, SsdpMessages& out) const;

  const LoggerPtr& logger() const { return shared_.logger; }

  Shared& shared_;
  const NetAdaptor adaptor_;
  const uint16_t port_;
  const std::string broadcast_ip_;
  const std::string multicast_ip_;
  ReceiveSocket broadcast_socket_;
  ReceiveSocket unicast_socket_;
  ReceiveSocket multicast_socket_;
  ReceiveSocket ssdp_socket_;
};

}  // namespace kelvo::core
