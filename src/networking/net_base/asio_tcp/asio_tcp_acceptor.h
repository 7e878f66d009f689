#pragma once

#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "networking/net_base/asio_tcp/asio_tcp.h"
#include "networking/net_base/asio_tcp/asio_tcp_connection.h"
#include "zemba/mapper.h"
#include "zemba/object.h"

namespace kelvo::core {

// Listens on one address and owns the connections it accepts, which share its network thread. Its
// pending accept keeps it alive from `Start` to `Stop`.
//
// The socket and the table belong to that thread; the two flags may be set from any.
class AsioTcpAcceptor final : public ITcpAcceptor,
                              public IoClient,
                              public std::enable_shared_from_this<AsioTcpAcceptor> {
 public:
  AsioTcpAcceptor(LoggerPtr logger, std::shared_ptr<IoServiceWrapper> io, int64_t key,
                  const TcpAcceptorOption& option);

  // Waits until it listens, or has failed to.
  bool Start();
  // Why the last Start failed to listen.
  const std::error_code& listen_error() const { return listen_error_; }

  bool Stop() override;
  bool SetEnable(bool enable) override;
  const std::string& GetLocalIp() override { return ip_; }
  const std::string& GetLocalPort() override { return port_; }
  IoPollerInterface* GetIoPoller() override { return io_.get(); }

  void OnIoStopping() override;

 private:
  bool Listen();
  void Bind(std::error_code& error);
  std::error_code listen_error_;
  void StartAccept();
  void HandleAccept(const std::shared_ptr<AsioTcpConnection>& connection, std::error_code error);
  void HandOver(const std::shared_ptr<AsioTcpConnection>& connection);
  // After a successful accept, so that the newcomer may be the one that makes room.
  void SpareDescriptors(const std::shared_ptr<AsioTcpConnection>& connection);
  void RetryLater();
  void CloseAll();

  const LoggerPtr logger_;
  const std::shared_ptr<IoServiceWrapper> io_;
  zemba::Object<AsioTcpAcceptor> object_;
  const std::string ip_;
  std::string port_;
  const std::function<void(const std::shared_ptr<IConnection>&)> on_accepted_;
  const std::function<bool()> on_short_of_descriptors_;
  const std::shared_ptr<TcpConnectionSettings> settings_;
  std::atomic<bool> started_{false};

  asio::ip::tcp::acceptor listener_;
  // Includes the connection that the pending accept will fill.
  zemba::Mapper<int64_t, AsioTcpConnection, void> connections_;
  std::shared_ptr<TimeoutItem> retry_;
  // A shortage may last for thousands of accepts, and is logged once a second.
  std::chrono::steady_clock::time_point next_shortage_log_{};
};

}  // namespace kelvo::core
