#pragma once

#include <asio/ip/udp.hpp>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "kelvo/zemba/logger.h"
#include "networking/net_base/asio_common/io_service_wrapper.h"
#include "networking/net_base/asio_common/read_timer.h"
#include "networking/net_base/asio_udp/asio_udp.h"
#include "zemba/object.h"

namespace kelvo::core {

// What a listener shares with its channels.
struct UdpChannelSettings {
  std::shared_ptr<IoServiceWrapper> io;
  std::string local_ip;
  std::string local_port;
  uint64_t send_queue_limit = 0;
  UdpChannelOption::TimeoutHandler on_read_timeout;
};

// Opens `socket` the way a channel needs it: for IPv4, not blocking, and allowed to broadcast.
void OpenChannelSocket(asio::ip::udp::socket& socket, std::error_code& error);

// Sends datagrams in order to one remote endpoint, or to any other on request. As the channel of a
// peer that the listener has heard from, it also watches for that peer's silence.
//
// The state belongs to the network thread; other threads only read `closing_`.
class AsioUdpChannel final : public IUdpChannel,
                             public std::enable_shared_from_this<AsioUdpChannel> {
 public:
  using Endpoint = asio::ip::udp::endpoint;
  using Socket = std::shared_ptr<asio::ip::udp::socket>;

  // Without a `socket` it opens one of its own at the first send, so that the senders a listener
  // hears from cost it no descriptors. `on_closed` is optional.
  AsioUdpChannel(LoggerPtr logger, std::shared_ptr<const UdpChannelSettings> settings,
                 Socket socket, const Endpoint& remote, std::function<void()> on_closed);

  // Network thread: begins to watch for silence.
  void Start() { read_timer_.Start(shared_from_this()); }

  int64_t GetConnectionKey() override { return key_; }
  int Send(const char* data, int len) override;
  int SendTo(const std::string& ip, const std::string& port, const char* data, int len) override;
  const std::string& GetRemoteIp() override { return remote_ip_; }
  const std::string& GetRemotePort() override { return remote_port_; }
  const std::string& GetLocalIp() override { return settings_->local_ip; }
  const std::string& GetLocalPort() override { return settings_->local_port; }
  bool Close() override { return Close(/*wait=*/false); }
  // With `wait` it returns when the close is complete.
  bool Close(bool wait);
  IoPollerInterface* GetIoPoller() override { return settings_->io.get(); }

 private:
  struct Datagram {
    Endpoint destination;
    std::string bytes;
  };

  bool Post(std::function<void()> task);
  void Enqueue(Datagram datagram);
  void SendQueued();
  std::error_code TrySend(const Datagram& datagram);
  void CloseNow();

  const LoggerPtr logger_;
  const std::shared_ptr<const UdpChannelSettings> settings_;
  const int64_t key_;
  zemba::Object<AsioUdpChannel> object_;
  const Endpoint remote_;
  const std::string remote_ip_;
  const std::string remote_port_;
  const std::function<void()> on_closed_;

  Socket socket_;
  // Empty unless the socket is full; the front is then the datagram that waits for room.
  std::deque<Datagram> queue_;
  ReadTimer read_timer_;
  std::atomic<bool> closing_{false};
};

}  // namespace kelvo::core
