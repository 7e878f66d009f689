/*
 * Turns an option into a started transport or null: the option is checked, a network thread is
 * drawn from its pool, a new key is taken, and the transport is built on both and started.
 * Connectors and acceptors go the same way, but only the acceptor's path can hand back an error
 * code.
 */
#include "networking/net_base/asio_tcp/asio_tcp.h"

#include "kelvo/zemba/logger.h"
#include "networking/net_base/asio_common/connection_key_generator.h"
#include "networking/net_base/asio_common/io_service_pool.h"
#include "networking/net_base/asio_tcp/asio_tcp_acceptor.h"
#include "networking/net_base/asio_tcp/asio_tcp_connector.h"

namespace kelvo::core {
namespace {

bool IsComplete(const TcpConnectionEvents& events) {
  return events.on_header && events.on_package && events.on_timeout && events.on_closed;
}

bool IsComplete(const TcpConnectorOption& option) {
  return !option.remote_ip.empty() && !option.remote_port.empty() && option.on_connected &&
         option.on_failed && IsComplete(option.events);
}

bool IsComplete(const TcpAcceptorOption& option) {
  return !option.ip.empty() && !option.port.empty() && option.on_accepted &&
         IsComplete(option.events);
}

template <typename Transport, typename Option>
std::shared_ptr<Transport> CreateStarted(const LoggerPtr& logger, const Option& option) {
  // The check comes first, so an incomplete option takes no turn of the round robin. `io` is also
  // empty when the poller isn't a running pool.
  auto io = IsComplete(option) ? IoServicePool::Pick(option.poller) : nullptr;
  if (!io) {
    KELVO_LOG(logger, kLogWarning, "CreateTcpConnector failed, reason = invalid option");
    return nullptr;
  }
  auto transport = std::make_shared<Transport>(logger, io, NextTcpConnectionKey(), option);
  // The key is spent even when the start fails.
  return transport->Start() ? transport : nullptr;
}

}  // namespace

std::shared_ptr<ITcpConnector> AsioTcp::CreateTcpConnector(const LoggerPtr& logger,
                                                           const TcpConnectorOption& option) {
  return CreateStarted<AsioTcpConnector>(logger, option);
}

// `error` is written only on failure: `invalid_argument` when the option or its poller is
// unusable, and otherwise what the acceptor's own start left in `listen_error`.
std::shared_ptr<ITcpAcceptor> AsioTcp::CreateTcpAcceptor(const LoggerPtr& logger,
                                                         const TcpAcceptorOption& option,
                                                         std::error_code* error) {
  auto io = IsComplete(option) ? IoServicePool::Pick(option.poller) : nullptr;
  if (!io) {
    KELVO_LOG(logger, kLogWarning, "CreateTcpConnector failed, reason = invalid option");
    if (error) *error = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  auto acceptor = std::make_shared<AsioTcpAcceptor>(logger, io, NextTcpConnectionKey(), option);
  if (acceptor->Start()) return acceptor;
  if (error) *error = acceptor->listen_error();
  return nullptr;
}

}  // namespace kelvo::core
