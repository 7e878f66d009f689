#include "framework/master/server/abstract_reconnectable_server.h"

#include <algorithm>
#include <climits>

#include "common/header.h"
#include "framework/master/kelvo_master_context.h"
#include "framework/master/kelvo_master_network.h"
#include "framework/master/server/silence_limits.h"

namespace kelvo::core {

AbstractReconnectableServer::AbstractReconnectableServer(KelvoMasterContext& context,
                                                         KelvoChannelType channel)
    : context_(context),
      logger_(context.logger()),
      network_(context.master_network()),
      channel_(channel) {}

TcpAcceptorOption AbstractReconnectableServer::MakeAcceptorOption() {
  using Self = AbstractReconnectableServer;
  return {.on_accepted = std::bind_front(&Self::OnTcpConnectionConnected, this),
          .events = {.on_header = &Self::OnTcpHeader,
                     .on_package = std::bind_front(&Self::OnTcpPackage, this),
                     .on_timeout = std::bind_front(&Self::OnTcpConnectionTimeout, this),
                     .on_closed = std::bind_front(&Self::OnTcpConnectionClosed, this)},
          .header_size = Header::kSize,
          .on_short_of_descriptors = [this] { return network_->waiting_links().ShedOldest(); }};
}

void AbstractReconnectableServer::OnTcpConnectionConnected(const LinkPtr& link) {
  const std::chrono::milliseconds idle =
      SilenceLimits::From(*context_.config().Lock()).lan_inactive;
  link->SetTimeoutMilliSeconds(static_cast<int>(std::min<int64_t>(idle.count(), INT_MAX)));
  network_->waiting_links().Enter(link, zemba::Clock::now());
}

int AbstractReconnectableServer::OnTcpHeader(const LinkPtr& link, const char* data, int len) {
  Header header;
  if (header.Parse(data, len) == 0 && !header.oversized()) {
    return static_cast<int>(header.body_size());
  }
  link->SetActive();
  return -1;
}

void AbstractReconnectableServer::OnTcpPackage(const LinkPtr& link, const char* data, int len) {
  link->SetActive();
  have_connection_ = true;
  network_->HandleNetMessage(AdaptorOf(link), link, data, len);
}

void AbstractReconnectableServer::OnTcpConnectionTimeout(const LinkPtr& link) {
  KELVO_LOG(logger_, kLogInfo, "connection timeout, addr = {}, connection_key = {}",
            RemoteAddress(*link), link->GetConnectionKey());
  link->SetUniqueId("");
  link->Close();
}

// The network is not told: the logical connection gets a new link, or dies of its silence.
void AbstractReconnectableServer::OnTcpConnectionClosed(const LinkPtr& link) {
  KELVO_LOG(logger_, kLogInfo, "connection closed, addr = {}, connection_key = {}",
            RemoteAddress(*link), link->GetConnectionKey());
  link->SetUniqueId("");
}

}  // namespace kelvo::core
