#include "networking/net_discovery/lan_discovery.h"

#include <utility>

#include "kelvo/config_manager.h"

namespace kelvo::core {

LanDiscovery::LanDiscovery(const ConfigManager& config, Options options)
    : config_(config),
      socket_lifetime_(options.socket_lifetime),
      sender_(config, std::move(options.poller), std::move(options.master)),
      receiver_(std::move(options.is_running)) {
  receiver_.SetBroadcastReceivedCallback(std::move(options.on_announcement));
}

void LanDiscovery::Start(const LoggerPtr& logger) {
  const auto port = static_cast<uint16_t>(config_.lan().broadcast_port());
  sender_.set_logger(logger);
  receiver_.set_logger(logger);
  sender_.SetBroadCastPort(port);
  sender_.SetServerStart(true);
  receiver_.SetBroadcastPort(port);
}

void LanDiscovery::ChangePort(uint16_t port) {
  sender_.SetBroadCastPort(port);
  sender_.ResetSocket();
  receiver_.SetBroadcastPort(port);
  receiver_.ResetSocket();
}

void LanDiscovery::CloseSockets() {
  receiver_.ResetSocket();
  sender_.ResetSocket();
}

void LanDiscovery::Clear() {
  sender_.Clear();
  receiver_.Clear();
  adaptors_.Clear();
  adaptors_changed_ = false;
  renewed_at_.reset();
}

void LanDiscovery::AddAdaptor(const NetAdaptor& adaptor, int listening_port) {
  adaptors_.ReplaceGet(adaptor.ip(), adaptor);
  adaptors_changed_ = true;
  sender_.AddAddr(adaptor.ip(), adaptor.mask(), std::to_string(listening_port));
}

void LanDiscovery::RemoveAdaptor(const NetAdaptor& adaptor, int listening_port) {
  adaptors_changed_ |= adaptors_.DoDelete(adaptor.ip());
  sender_.RemoveAddr(adaptor.ip(), std::to_string(listening_port));
}

void LanDiscovery::ApplyAdaptorChanges() {
  if (!std::exchange(adaptors_changed_, false)) return;
  receiver_.reset_received_query_signal();
  receiver_.SetLocalAdaptors(adaptors_);
}

void LanDiscovery::RenewOldSockets(zemba::TimePoint now) {
  if (renewed_at_ && now - *renewed_at_ <= socket_lifetime_) return;
  renewed_at_ = now;
  receiver_.ResetSocket();
}

std::set<std::string> LanDiscovery::Receive() {
  std::set<std::string> query_sources;
  receiver_.RecvBroadcast(query_sources);
  return query_sources;
}

}  // namespace kelvo::core
