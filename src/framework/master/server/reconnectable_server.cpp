#include "framework/master/server/reconnectable_server.h"

#include "common/port_range.h"
#include "framework/master/kelvo_master_context.h"

namespace kelvo::core {

ReconnectableServer::ReconnectableServer(KelvoMasterContext& context, const NetAdaptor& adaptor,
                                         uint16_t base_port,
                                         const std::shared_ptr<IoPollerThreadInterface>& poller)
    : AbstractReconnectableServer(context, kChannelTcp), adaptor_(adaptor) {
  TcpAcceptorOption option = MakeAcceptorOption();
  option.ip = adaptor_.ip();
  option.poller = poller;
  const PortRange ports{base_port, context.config().lan().listen_attempts()};
  acceptor_ = ports.TryPorts([&](uint16_t port) {
    option.port = std::to_string(port);
    return AsioTcp::CreateTcpAcceptor(logger_, option);
  });
}

ReconnectableServer::~ReconnectableServer() {
  std::string address;
  if (acceptor_) {
    address = acceptor_->GetLocalIp() + ":" + acceptor_->GetLocalPort();
    acceptor_->SetEnable(false);
    acceptor_->Stop();
    KELVO_LOG(logger_, kLogInfo, "Acceptor stopped, addr = {}", address);
  }
  acceptor_.reset();
  KELVO_LOG(logger_, kLogInfo, "Acceptor ptr reset, addr = {}", address);
  KELVO_LOG(logger_, kLogInfo, "Server Stopped , addr = {}", address);
}

}  // namespace kelvo::core
