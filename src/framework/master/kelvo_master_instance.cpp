#include "framework/master/kelvo_master_instance.h"

#include <utility>

#include "framework/master/kelvo_master_context.h"
#include "framework/master/kelvo_master_network.h"

namespace kelvo::core {

KelvoMasterInstance::KelvoMasterInstance(KelvoMasterContext& context, NetAdaptor adaptor,
                                         std::shared_ptr<IoPollerThreadInterface> poller)
    : context_(context), adaptor_(std::move(adaptor)), poller_(std::move(poller)) {}

bool KelvoMasterInstance::Active() {
  if (server_) return false;
  const LoggerPtr& logger = context_.logger();
  const uint16_t port = TeacherPort();
  KELVO_LOG(logger, kLogInfo, "KelvoMasterInstance Active , localip = {} , teacherport = {}",
            adaptor_.ip(), port);
  auto server =
      std::make_unique<ReconnectableServer>(context_, adaptor_, port, poller_, kept_port_);
  kept_port_ = server->kept_port();
  if (!server->acceptor()) {
    KELVO_LOG(logger, kLogWarning, "Create tcp server failed, localip = {}", adaptor_.ip());
    return false;
  }
  KELVO_LOG(logger, kLogWarning, "Create tcp server success, localaddr = {}:{}",
            server->acceptor()->GetLocalIp(), server->acceptor()->GetLocalPort());
  server_ = std::move(server);
  return true;
}

void KelvoMasterInstance::DeActive() {
  const bool had_connection = IsHaveConnection();
  KELVO_LOG(
      context_.logger(), kLogInfo,
      "KelvoMasterInstance DeActive , localaddr = {} , teacherport = {} , has_connection = {}",
      adaptor_.ip(), TeacherPort(), had_connection);
  server_.reset();
  kept_port_ = 0;
  context_.master_network()->CloseAllByAdaptor(adaptor_.uuid());
  adaptor_.set_alive(false);
  if (had_connection) context_.OnLocalNetworkProblem();
}

SocketUtils::IpAddress KelvoMasterInstance::Address() const {
  if (!server_) return SocketUtils::IpAddress::DefautInstance();
  ITcpAcceptor& acceptor = *server_->acceptor();
  return {server_->channel(), acceptor.GetLocalIp(), std::stoi(acceptor.GetLocalPort())};
}

uint16_t KelvoMasterInstance::TeacherPort() const {
  return static_cast<uint16_t>(context_.config().lan().teacher_port());
}

}  // namespace kelvo::core
