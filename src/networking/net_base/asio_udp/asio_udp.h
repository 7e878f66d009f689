#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "networking/net_base/asio_common/connection.h"
#include "networking/net_base/asio_common/io_poller.h"

namespace kelvo::core {

// A UDP endpoint. One `Send` is one datagram to its remote address; a datagram that can't be sent
// is dropped.
class IUdpChannel : public IConnection {
 public:
  // Like `Send`, to any IPv4 address or host name.
  virtual int SendTo(const std::string& ip, const std::string& port, const char* data, int len) = 0;
};

struct UdpChannelOption {
  using Channel = const std::shared_ptr<IUdpChannel>&;
  using ReadHandler = std::function<void(Channel peer, bool new_peer, const char* data, int len)>;
  using TimeoutHandler = std::function<void(Channel peer)>;

  std::string local_ip;    // Empty for any address.
  std::string local_port;  // Empty or "0" lets the system choose.
  // Where `Send` sends to. Unless it resolves, neither `Send` nor `SendTo` takes anything.
  std::string remote_ip;
  std::string remote_port;
  // A datagram arrived, on the network thread. Each sender has a channel of its own until that is
  // closed. The bytes are valid only during the call.
  ReadHandler on_read;
  // A sender has been silent for one more idle timeout of its channel, which stays open.
  TimeoutHandler on_read_timeout;
  bool reuse_address = true;
  std::string multicast_interface_ip;  // Where multicast leaves; empty lets the route choose.
  // How many datagrams may wait for room in the socket before the oldest ones are dropped.
  uint64_t send_queue_limit = 255;
  std::shared_ptr<IoPollerThreadInterface> poller;
};

// Makes UDP transports.
class AsioUdp {
 public:
  // Binds an IPv4 socket, which may broadcast, and receives on it until `Close`. Empty when the
  // option lacks a handler or a running pool, or when the address can't be bound. Throws
  // `std::system_error` when `multicast_interface_ip` is not an IPv4 address. The logger may be
  // empty.
  static std::shared_ptr<IUdpChannel> CreateChannel(
      const std::shared_ptr<zemba::logger::Logger>& logger, const UdpChannelOption& option);
};

}  // namespace kelvo::core
