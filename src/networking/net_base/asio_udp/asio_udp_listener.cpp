#include "networking/net_base/asio_udp/asio_udp_listener.h"

#include <exception>
#include <utility>

#include "networking/net_base/asio_common/connection_key_generator.h"
#include "networking/net_base/asio_common/log_texts.h"
#include "networking/net_base/asio_common/sockets.h"

namespace kelvo::core {

using asio::ip::udp;

AsioUdpListener::AsioUdpListener(LoggerPtr logger,
                                 std::shared_ptr<const UdpChannelSettings> settings,
                                 AsioUdpChannel::Socket socket, const UdpChannelOption& option)
    : logger_(std::move(logger)),
      settings_(std::move(settings)),
      socket_(std::move(socket)),
      key_(NextUdpConnectionKey()),
      object_(TransportName(key_), this),
      remote_ip_(option.remote_ip),
      remote_port_(option.remote_port),
      on_read_(option.on_read) {
  std::error_code error;
  const auto remote =
      Resolve<udp>(settings_->io->context(), remote_ip_, remote_port_, udp::v4(), error);
  if (!error) {
    remote_channel_ =
        std::make_shared<AsioUdpChannel>(logger_, settings_, socket_, remote, nullptr);
  }
  KELVO_LOG(logger_, kLogDetail,
            "Udp listener  , name = {}, localaddr = {}:{} , remoteaddr = {}:{},"
            "resolve_remote_endpoiont_result = {},remote_connection_key = {}",
            object_, settings_->local_ip, settings_->local_port, remote_ip_, remote_port_,
            error.message(), remote_channel_ ? remote_channel_->GetConnectionKey() : 0);
}

bool AsioUdpListener::Start() {
  return settings_->io->PostTask([self = shared_from_this()] {
    self->settings_->io->Attach(self) ? self->Receive() : self->CloseNow();
  });
}

int AsioUdpListener::Send(const char* data, int len) {
  if (remote_channel_) return remote_channel_->Send(data, len);
  KELVO_LOG(logger_, kLogWarning,
            "Udp send failed, connection_key = {}, reason = no remote endpoint", key_);
  return 0;
}

int AsioUdpListener::SendTo(const std::string& ip, const std::string& port, const char* data,
                            int len) {
  if (remote_channel_) return remote_channel_->SendTo(ip, port, data, len);
  KELVO_LOG(logger_, kLogWarning,
            "Udp send failed, destaddr = {}:{}, connection_key = {}, reason = no remote endpoint",
            ip, port, key_);
  return 0;
}

bool AsioUdpListener::Close(bool wait) {
  return settings_->io->PostTask([self = shared_from_this()] { self->CloseNow(); }, wait);
}

void AsioUdpListener::Receive() {
  socket_->async_receive_from(asio::buffer(buffer_), sender_,
                              std::bind_front(&AsioUdpListener::HandleRead, shared_from_this()));
}

void AsioUdpListener::HandleRead(std::error_code error, size_t size) {
  if (closing_) {
    KELVO_LOG(logger_, kLogDetail,
              "Recvfrom exception , connection_key = {}, exception = is closing now", key_);
    return;
  }
  if (error) {
    KELVO_LOG(logger_, kLogDetail,
              "Recvfrom exception , connection_key = {}, exception = {} , is_closed = {}", key_,
              error.message(), closing_);
  } else {
    Deliver(size);
  }
  Receive();
}

void AsioUdpListener::Deliver(size_t size) {
  KELVO_LOG(logger_, kLogDetail, "Recv udp data, instance = {}, from_addr = {}:{} , data_size = {}",
            object_, sender_.address().to_string(), sender_.port(), size);
  auto peer = peers_.Find(sender_);
  const bool new_peer = !peer;
  if (new_peer) peer = AddPeer();

  KELVO_LOG(logger_, kLogDetail, "Udp read event before, connection_key = {}", key_);
  // What throws here is the handler's, and it must not end the receiving of every later datagram.
  try {
    on_read_(peer, new_peer, buffer_.data(), static_cast<int>(size));
  } catch (const std::exception& error) {
    KELVO_LOG(logger_, kLogError, "Udp read event failed, connection_key = {}, exception = {}",
              key_, error.what());
  } catch (...) {
    KELVO_LOG(logger_, kLogError, "Udp read event failed, connection_key = {}", key_);
  }
  KELVO_LOG(logger_, kLogDetail, "Udp read event finished");
  new_peer ? peer->Start() : peer->SetActive();
}

std::shared_ptr<AsioUdpChannel> AsioUdpListener::AddPeer() {
  auto forget = [weak = weak_from_this(), sender = sender_] {
    if (auto self = weak.lock()) self->peers_.DoDelete(sender);
  };
  return peers_.ReplaceGet(sender_, /*logger=*/nullptr, settings_, /*socket=*/nullptr, sender_,
                           std::move(forget));
}

void AsioUdpListener::CloseNow() {
  if (std::exchange(closing_, true)) return;
  std::error_code ignored;
  socket_->close(ignored);
  KELVO_LOG(logger_, kLogDetail, "All endpoints closing, instance = {}, endpoints_size = {}",
            object_, peers_.size());
  peers_.CopyForEach([](const auto& peer) { peer->Close(); });
  KELVO_LOG(logger_, kLogDetail, "All endpoints closed, instance = {}, remain_endpoints_size = {}",
            object_, peers_.size());
}

}  // namespace kelvo::core
