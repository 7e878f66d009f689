#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/net_adaptor.h"
#include "common/rudp/zqrudp.h"
#include "kelvo/zemba/logger.h"
#include "networking/net_base/asio_tcp/asio_tcp.h"
#include "networking/net_base/asio_tcp/read_buffer.h"

namespace kelvo::core {

// The address at the other end of a connected socket; both texts are empty when there is none.
struct RudpPeer {
  static RudpPeer Of(zqrudp_socket_t socket);

  std::string ip;
  std::string port;
};

// One reliable-UDP link on the master, which cuts its bytes into packages as a TCP link does.
//
// Any thread may send and close; `send_mutex_` guards the backlog and keeps the writes in order.
// The reading, and every event, belongs to the acceptor's poll thread. The connection knows nothing
// of its acceptor but the poll that it wakes, and so may outlive it.
class RudpConnection final : public IConnection,
                             public std::enable_shared_from_this<RudpConnection> {
 public:
  // What the connections of one acceptor share.
  struct Settings {
    TcpConnectionEvents events;
    size_t header_size = 0;
    std::shared_ptr<zqrudp_xpoll_s> xpoll;
    LoggerPtr logger;
  };

  // `adaptor` is empty when it is not known.
  RudpConnection(rudp::UniqueSocket socket, NetAdaptor adaptor, Settings settings);
  ~RudpConnection() override;

  int64_t GetConnectionKey() override { return key_; }
  int Send(const char* data, int len) override;
  int SendShared(std::span<const SharedBytes> messages) override;
  size_t GetUnwrittenSize() override;
  // A paused link is not read, so the core's room for it fills and the peer's window closes.
  void SetReadingPaused(bool paused) override;
  bool CanPauseReading() const override { return true; }
  // What the RUDP core has room for still leaves; the rest of the backlog is lost. Always true.
  bool Close() override;

  const std::string& GetRemoteIp() override { return peer_.ip; }
  const std::string& GetRemotePort() override { return peer_.port; }
  const std::string& GetLocalIp() override { return adaptor_.ip(); }
  // Always empty: a punched port is of no use to anyone who would dial the master.
  const std::string& GetLocalPort() override { return local_port_; }
  IoPollerInterface* GetIoPoller() override { return &EmptyIoPollerInterfaceIoPoller::instance(); }

  const NetAdaptor& adaptor() const { return adaptor_; }
  zqrudp_socket_t socket() const { return socket_; }
  bool open() const { return open_; }

  // The operations below belong to the poll thread.

  // The events to wait for: reading unless it is paused, and writing while there is a backlog.
  int interest() const;
  void ReadNoblockInloop();
  void SendNoblockInloop();
  void RaiseClosed();

 private:
  bool WriteBacklog();
  void DropBacklog();
  bool ReadOnce();
  void ParsePackets();
  size_t awaited() const { return settings_.header_size + body_size_.value_or(0); }

  // Closed once, by `Close`. A handle is never reused, so a later call with it just fails.
  const zqrudp_socket_t socket_;
  const NetAdaptor adaptor_;
  const Settings settings_;
  const int64_t key_;
  const RudpPeer peer_;
  const std::string local_port_;
  std::atomic<bool> open_{true};
  std::atomic<bool> paused_{false};

  ReadBuffer input_;
  // Known once the header at the front of `input_` has been judged.
  std::optional<size_t> body_size_;

  mutable std::mutex send_mutex_;
  std::deque<SharedBytes> backlog_;
  size_t front_sent_ = 0;
  size_t unwritten_ = 0;
};

}  // namespace kelvo::core
