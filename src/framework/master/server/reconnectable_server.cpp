#include "framework/master/server/reconnectable_server.h"

#include "common/port_range.h"
#include "framework/master/kelvo_master_context.h"

namespace kelvo::core {

ReconnectableServer::ReconnectableServer(KelvoMasterContext& context, const NetAdaptor& adaptor,
                                         uint16_t base_port,
                                         const std::shared_ptr<IoPollerThreadInterface>& poller,
                                         uint16_t kept_port)
    : AbstractReconnectableServer(context, kChannelTcp), adaptor_(adaptor) {
  TcpAcceptorOption option = MakeAcceptorOption();
  option.ip = adaptor_.ip();
  option.poller = poller;
  bool short_of_descriptors = false;
  // True when it is time to stop trying.
  const auto listen = [&](uint16_t port) {
    option.port = std::to_string(port);
    std::error_code error;
    acceptor_ = AsioTcp::CreateTcpAcceptor(logger_, option, &error);
    short_of_descriptors = !acceptor_ && IsShortage(error);
    if (short_of_descriptors) kept_port_ = port;
    return acceptor_ || short_of_descriptors;
  };
  if (kept_port == 0 || !listen(kept_port)) {
    const PortRange ports{base_port, context.config().lan().listen_attempts()};
    ports.TryPorts(listen);
  }
  if (short_of_descriptors) {
    KELVO_LOG(logger_, kLogWarning,
              "Listener short of descriptors, port kept, localaddr = {}:{}, tried again in the "
              "next pass",
              adaptor_.ip(), kept_port_);
  }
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
