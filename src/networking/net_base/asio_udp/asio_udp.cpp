#include "networking/net_base/asio_udp/asio_udp.h"

#include <asio/ip/multicast.hpp>
#include <optional>

#include "networking/net_base/asio_common/io_service_pool.h"
#include "networking/net_base/asio_common/log_texts.h"
#include "networking/net_base/asio_common/sockets.h"
#include "networking/net_base/asio_udp/asio_udp_listener.h"

namespace kelvo::core {
namespace {

using asio::ip::udp;

void Bind(udp::socket& socket, const UdpChannelSettings& settings, const UdpChannelOption& option,
          std::error_code& error) {
  std::optional<asio::ip::multicast::outbound_interface> multicast_interface;
  if (!option.multicast_interface_ip.empty()) {
    multicast_interface.emplace(asio::ip::make_address_v4(option.multicast_interface_ip));
  }
  const auto endpoint = Resolve<udp>(settings.io->context(), settings.local_ip, settings.local_port,
                                     udp::v4(), error);
  if (!error) OpenChannelSocket(socket, error);
  if (!error && option.reuse_address) socket.set_option(udp::socket::reuse_address(true), error);
  if (!error && multicast_interface) socket.set_option(*multicast_interface, error);
  if (!error) socket.bind(endpoint, error);
}

}  // namespace

std::shared_ptr<IUdpChannel> AsioUdp::CreateChannel(const LoggerPtr& logger,
                                                    const UdpChannelOption& option) {
  auto io = option.on_read && option.on_read_timeout ? IoServicePool::Pick(option.poller) : nullptr;
  if (!io) {
    KELVO_LOG(logger, kLogWarning,
              "CreateChannel failed, localaddr = {}:{}, remoteaddr = {}:{} , "
              "reason = must set a delegate into option",
              option.local_ip, option.local_port, option.remote_ip, option.remote_port);
    return nullptr;
  }

  auto settings = std::make_shared<UdpChannelSettings>(UdpChannelSettings{
      .io = io,
      .local_ip = option.local_ip.empty() ? "0.0.0.0" : option.local_ip,
      .local_port = option.local_port.empty() ? "0" : option.local_port,
      .send_queue_limit = option.send_queue_limit,
      .on_read_timeout = option.on_read_timeout,
  });
  auto socket = std::make_shared<udp::socket>(io->context());
  std::error_code error;
  Bind(*socket, *settings, option, error);
  if (!error) settings->local_port = std::to_string(socket->local_endpoint(error).port());
  if (error) {
    KELVO_LOG(logger, kLogWarning,
              "CreateChannel failed, localaddr = {}:{}, remoteaddr = {}:{} , "
              "reason = bind failed , error_code = {}",
              option.local_ip, option.local_port, option.remote_ip, option.remote_port,
              Describe(error));
    return nullptr;
  }

  auto listener = std::make_shared<AsioUdpListener>(logger, settings, socket, option);
  return listener->Start() ? listener : nullptr;
}

}  // namespace kelvo::core
