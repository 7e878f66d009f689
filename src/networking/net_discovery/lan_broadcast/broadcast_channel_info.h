#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/port_range.h"
#include "kelvo/zemba/logger.h"
#include "networking/net_base/asio_udp/asio_udp.h"
#include "networking/net_discovery/lan_broadcast/norm/norm_msg.h"
#include "networking/net_discovery/lan_broadcast/pace.h"
#include "networking/net_protocols/discovery_carrier.h"

namespace kelvo::core {

// The sending sockets of one local address, one for each carrier. Each opens on first use; a
// carrier whose socket does not open sends nothing and tries again next time. No send blocks. Used
// on the sender's thread only.
class BroadcastChannelInfo {
 public:
  struct Options {
    LoggerPtr logger;
    std::shared_ptr<IoPollerThreadInterface> poller;
    std::string ip;
    std::string mask;
    // The port that announcements name with `ip`: where the master listens.
    std::string port;
    PortRange local_ports;
  };

  // What every carrier of one turn sends, and to whom beyond its usual destination.
  struct Announcement {
    std::string_view bytes;
    // Hosts that asked for an announcement: they get one directly.
    const std::set<std::string>& query_sources;
    // Hosts that the master reached over their connections, which the sweep leaves out; null
    // while the master has no network, and then the sweep waits too.
    const std::set<std::string>* reached = nullptr;
    zemba::TimePoint now;
  };

  // `broadcast_port` is the sender's own, which outlives this and may change.
  BroadcastChannelInfo(Options options, const std::string& broadcast_port);
  ~BroadcastChannelInfo() { ResetSocket(); }
  BroadcastChannelInfo(const BroadcastChannelInfo&) = delete;
  BroadcastChannelInfo& operator=(const BroadcastChannelInfo&) = delete;

  const std::string& ip() const { return options_.ip; }
  const std::string& port() const { return options_.port; }

  // Throws NormException for an announcement that no multicast datagram holds.
  void Send(Carrier carrier, const Announcement& announcement);
  void SendSSDPQuery();

  void ResetSocket();

 private:
  using Socket = std::shared_ptr<IUdpChannel>;
  struct CarrierEntry;
  // What one carrier makes of one announcement.
  struct Datagrams {
    // To where the carrier's socket points, in this order.
    std::vector<std::string> to_socket;
    // The announcement itself, to each of these hosts at the broadcast port.
    std::vector<std::string> to_hosts;
  };

  static const CarrierEntry& Entry(Carrier carrier);
  Socket& socket(Carrier carrier) { return sockets_[static_cast<size_t>(carrier)]; }
  // Whether the carrier's socket is open, after opening it.
  bool Open(const CarrierEntry& entry);

  const Options options_;
  const std::string& broadcast_port_;
  std::array<Socket, kCarrierCount> sockets_;
  NormFramer framer_;
  Pace sweep_pace_;
};

}  // namespace kelvo::core
