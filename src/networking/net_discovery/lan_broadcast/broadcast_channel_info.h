#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "common/port_range.h"
#include "kelvo/zemba/logger.h"
#include "networking/net_base/asio_udp/asio_udp.h"
#include "networking/net_discovery/lan_broadcast/norm/norm_msg.h"
#include "networking/net_discovery/lan_broadcast/pace.h"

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

  // `broadcast_port` is the sender's own, which outlives this and may change.
  BroadcastChannelInfo(Options options, const std::string& broadcast_port);
  ~BroadcastChannelInfo() { ResetSocket(); }
  BroadcastChannelInfo(const BroadcastChannelInfo&) = delete;
  BroadcastChannelInfo& operator=(const BroadcastChannelInfo&) = delete;

  const std::string& ip() const { return options_.ip; }
  const std::string& port() const { return options_.port; }

  // To the whole subnet, and then to each of `addresses`.
  void SendBroadCast(std::string_view announcement, const std::set<std::string>& addresses);
  // To each host of a /24 network but those in `skip`, for switches that drop broadcasts.
  void SendUnibroadCast(std::string_view announcement, const std::set<std::string>& skip,
                        zemba::TimePoint now);
  void SendMulticast(std::string_view announcement);
  void SendSSDP(std::string_view announcement);
  void SendSSDPQuery();

  void ResetSocket();

 private:
  using Socket = std::shared_ptr<IUdpChannel>;

  // Whether `socket` is open, after opening it with the remote side that `option` names.
  bool Open(Socket& socket, UdpChannelOption option);
  void SendToSSDPGroup(std::string_view text);
  void SendTo(const Socket& socket, const std::string& address, std::string_view datagram);

  const Options options_;
  const std::string& broadcast_port_;
  Socket broadcast_socket_;
  Socket unicast_socket_;
  Socket sweep_socket_;
  Socket multicast_socket_;
  Socket ssdp_socket_;
  NormFramer framer_;
  Pace sweep_pace_;
};

}  // namespace kelvo::core
