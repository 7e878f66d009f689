#include "networking/net_base/asio_udp/asio_udp_channel.h"

#include <algorithm>

#include "networking/net_base/asio_common/connection_key_generator.h"
#include "networking/net_base/asio_common/log_texts.h"
#include "networking/net_base/asio_common/sockets.h"

namespace kelvo::core {

using asio::ip::udp;

void OpenChannelSocket(udp::socket& socket, std::error_code& error) {
  socket.open(udp::v4(), error);
  if (!error) CloseOnExec(socket);
  if (!error) socket.non_blocking(true, error);
  if (!error) socket.set_option(udp::socket::broadcast(true), error);
}

AsioUdpChannel::AsioUdpChannel(LoggerPtr logger, std::shared_ptr<const UdpChannelSettings> settings,
                               Socket socket, const Endpoint& remote,
                               std::function<void()> on_closed)
    : logger_(std::move(logger)),
      settings_(std::move(settings)),
      key_(NextUdpConnectionKey()),
      object_(TransportName(key_), this),
      remote_(remote),
      remote_ip_(remote.address().to_string()),
      remote_port_(std::to_string(remote.port())),
      on_closed_(std::move(on_closed)),
      socket_(std::move(socket)),
      read_timer_(settings_->io->context(),
                  [this] { settings_->on_read_timeout(shared_from_this()); }) {
  KELVO_LOG(logger_, kLogDetail, "Udp endpoint, name = {}, localaddr = {}:{} , remoteaddr = {}:{}",
            object_, settings_->local_ip, settings_->local_port, remote_ip_, remote_port_);
}

int AsioUdpChannel::Send(const char* data, int len) {
  auto send = [self = shared_from_this(), bytes = std::string(data, len)]() mutable {
    self->Enqueue({self->remote_, std::move(bytes)});
  };
  if (Post(std::move(send))) return 1;
  KELVO_LOG(logger_, kLogWarning,
            "Udp send failed, connection_key = {}, reason = io service not running", key_);
  return 0;
}

int AsioUdpChannel::SendTo(const std::string& ip, const std::string& port, const char* data,
                           int len) {
  auto send = [self = shared_from_this(), ip, port, bytes = std::string(data, len)]() mutable {
    std::error_code error;
    const auto destination =
        Resolve<udp>(self->settings_->io->context(), ip, port, udp::v4(), error);
    if (!error) self->Enqueue({destination, std::move(bytes)});
  };
  if (Post(std::move(send))) return 1;
  KELVO_LOG(
      logger_, kLogWarning,
      "Udp send failed, destaddr = {}:{}, connection_key = {}, reason = io service not running", ip,
      port, key_);
  return 0;
}

bool AsioUdpChannel::Close(bool wait) {
  return settings_->io->PostTask([self = shared_from_this()] { self->CloseNow(); }, wait);
}

bool AsioUdpChannel::Post(std::function<void()> task) {
  return !closing_ && settings_->io->PostTask(std::move(task));
}

void AsioUdpChannel::Enqueue(Datagram datagram) {
  if (closing_) return;
  // The oldest of those behind the front make way.
  while (queue_.size() >= std::max<uint64_t>(settings_->send_queue_limit, 2)) {
    queue_.erase(queue_.begin() + 1);
  }
  queue_.push_back(std::move(datagram));
  if (queue_.size() == 1) SendQueued();
}

void AsioUdpChannel::SendQueued() {
  for (; !queue_.empty(); queue_.pop_front()) {
    const Datagram& datagram = queue_.front();
    const std::error_code error = TrySend(datagram);
    if (error == asio::error::would_block) {
      socket_->async_wait(udp::socket::wait_write,
                          [self = shared_from_this()](std::error_code) { self->SendQueued(); });
      return;
    }
    if (error) {
      KELVO_LOG(logger_, kLogDetail, "Udp send to {}:{} failed, ec {}",
                datagram.destination.address().to_string(), datagram.destination.port(),
                error.message());
    }
  }
}

std::error_code AsioUdpChannel::TrySend(const Datagram& datagram) {
  std::error_code error;
  if (!socket_) {
    auto socket = std::make_shared<udp::socket>(settings_->io->context());
    OpenChannelSocket(*socket, error);
    if (error) return error;
    socket_ = std::move(socket);
  }
  socket_->send_to(asio::buffer(datagram.bytes), datagram.destination, /*flags=*/0, error);
  return error;
}

void AsioUdpChannel::CloseNow() {
  if (closing_.exchange(true)) return;
  read_timer_.Stop();
  queue_.clear();
  std::error_code ignored;
  if (socket_) socket_->close(ignored);
  if (on_closed_) on_closed_();
}

}  // namespace kelvo::core
