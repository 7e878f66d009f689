#pragma once

#include <asio/steady_timer.hpp>
#include <memory>
#include <string>

#include "networking/net_base/asio_tcp/asio_tcp.h"
#include "networking/net_base/asio_tcp/asio_tcp_connection.h"
#include "zemba/object.h"

namespace kelvo::core {

// Dials one address, over TLS if asked, and again on request.
//
// The state belongs to the network thread, but for `Start`, which prepares the first attempt before
// any other thread knows the connector.
class AsioTcpConnector final : public ITcpConnector,
                               public IoClient,
                               public std::enable_shared_from_this<AsioTcpConnector> {
 public:
  AsioTcpConnector(LoggerPtr logger, std::shared_ptr<IoServiceWrapper> io, int64_t key,
                   const TcpConnectorOption& option);
  ~AsioTcpConnector() override;

  // Begins an attempt. False when it could not begin, and so won't end in a callback.
  bool Start();

  void Retry() override;
  bool Stop(bool wait) override;
  bool Stop() { return Stop(/*wait=*/false); }
  const std::string& GetRemoteIp() override { return option_.remote_ip; }
  const std::string& GetRemotePort() override { return option_.remote_port; }
  IoPollerInterface* GetIoPoller() override { return io_.get(); }

  void OnIoStopping() override;

 private:
  using Stream = std::shared_ptr<TcpStream>;
  enum class State { kConnecting, kFailed, kConnected, kStopped };

  bool BindLocalPort(const asio::ip::tcp& protocol);
  void Connect(const asio::ip::tcp::endpoint& endpoint);
  void HandleConnectResult(const Stream& stream, std::error_code error);
  void HandleHandshake(const Stream& stream, std::error_code error);
  void ArmConnectTimer();
  void HandleTimeout(std::error_code error);
  void HandleRetry(std::error_code error);
  // True while the attempt on `stream` is waiting for its outcome.
  bool IsAwaited(const Stream& stream) const;
  void Succeed();
  void Fail(const std::string& reason);
  void EndAttempt(State state);
  // Makes sure that the connector hears of the end of its thread; false when it has stopped.
  bool StayOnThread();
  void StopNow();

  const LoggerPtr logger_;
  const std::shared_ptr<IoServiceWrapper> io_;
  const int64_t key_;
  zemba::Object<AsioTcpConnector> object_;
  TcpConnectorOption option_;
  const std::shared_ptr<TcpConnectionSettings> settings_;

  State state_ = State::kConnecting;
  bool attached_ = false;
  Stream stream_;  // Of the attempt under way.
  std::shared_ptr<AsioTcpConnection> connection_;
  asio::steady_timer connect_timer_;
  asio::steady_timer retry_timer_;
};

}  // namespace kelvo::core
