#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/port_range.h"
#include "framework/master/tcpturn/relay_session.h"
#include "networking/net_base/asio_tcp/asio_tcp.h"

namespace kelvo::core {

class LanConfig;

// The master's link to one relay, with a network thread of its own. It connects once: when that
// fails or the connection ends it says so, and its owner gets another relay.
//
// One thread at a time starts and stops it, and never its own, to which `session_` belongs.
class TcpTurnSrvConnector {
 public:
  // `on_lost` is called on the network thread or from within `StartConnect`.
  TcpTurnSrvConnector(TurnHost& host, TurnsrvInfo relay, const LanConfig& lan, LoggerPtr logger,
                      std::function<void()> on_lost);
  ~TcpTurnSrvConnector() { StopConnect(); }

  void StartConnect();
  // Logs out, gives that at most `kCloseLinger` to leave, and joins the network thread.
  void StopConnect();

 private:
  std::shared_ptr<ITcpConnector> CreateTcpConnector();
  TcpConnectionEvents ConnectionEvents();
  void OnConnected(const std::shared_ptr<IConnection>& connection);
  void OnTcpConnectionClosed(IConnection& connection);

  TurnHost& host_;
  const TurnsrvInfo relay_;
  const std::string appid_;
  const PortRange local_ports_;
  const LoggerPtr logger_;
  const std::function<void()> on_lost_;

  std::shared_ptr<IoPollerThreadInterface> io_thread_;
  std::shared_ptr<ITcpConnector> tcp_connector_;
  std::optional<RelaySession> session_;  // Set once connected.
};

}  // namespace kelvo::core
