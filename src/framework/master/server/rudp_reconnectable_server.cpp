#include "framework/master/server/rudp_reconnectable_server.h"

#include <algorithm>
#include <vector>

#include "common/cmd_data.h"
#include "common/config_values.h"
#include "common/messages.pb.h"
#include "common/proto_utils.h"
#include "common/socket_utils.h"
#include "framework/master/kelvo_master_context.h"
#include "framework/master/server/abstract_reconnectable_connection.h"
#include "framework/master/server/zq_rudp_acceptor.h"

namespace kelvo::core {
namespace {

constexpr int kAnswerTimeoutSeconds = 5000;

// The lower, the likelier it is that the peer's datagrams come in by this adaptor.
enum class Closeness { kSameSubnet, kPrivate, kOther };

Closeness ClosenessOf(const NetAdaptor& adaptor, const std::string& remote_ip) {
  if (SocketUtils::IsIpSameSegment(adaptor.ip(), remote_ip, adaptor.mask())) {
    return Closeness::kSameSubnet;
  }
  return SocketUtils::IsInnerIp(adaptor.ip()) ? Closeness::kPrivate : Closeness::kOther;
}

}  // namespace

RudpReconnectableServer::RudpReconnectableServer(KelvoMasterContext& context, uint32_t base_port)
    : AbstractReconnectableServer(context, kChannelRudp),
      stun_server_(context.config().GetRegionNatStunServerAddr()),
      rudp_acceptor_(OpenAcceptor(base_port)) {
  acceptor_ = rudp_acceptor_;
  if (rudp_acceptor_) rudp_acceptor_->Start();
}

RudpReconnectableServer::~RudpReconnectableServer() {
  KELVO_LOG(logger_, kLogInfo, "~RudpReconnectableServer()");
  if (rudp_acceptor_) rudp_acceptor_->Stop();
}

// When every port is taken the last acceptor stays, since punches need no listening port.
std::shared_ptr<RudpAcceptor> RudpReconnectableServer::OpenAcceptor(uint32_t base_port) {
  TcpAcceptorOption option = MakeAcceptorOption();
  option.ip = "0.0.0.0";
  std::shared_ptr<RudpAcceptor> acceptor;
  PortRange{base_port, context_.config().lan().listen_attempts()}.TryPorts([&](uint16_t port) {
    option.port = std::to_string(port);
    acceptor = std::make_shared<RudpAcceptor>(
        option, std::bind_front(&RudpReconnectableServer::ChooseAdaptor, this), logger_,
        context_.log_path_utf8());
    return acceptor->IsInit();
  });
  return acceptor;
}

void RudpReconnectableServer::RecvZqNatCmd(const AbstractReconnectableConnection& connection,
                                           const CmdData& cmd) {
  RudpNatInfo info;
  if (!ParsePeerMessage(cmd.body().msg(), info)) {
    KELVO_LOG(logger_, kLogWarning, "RudpReconnectableServer::RecvZqNatCmd, from = {}, ip = {}",
              connection.GetUUID(), connection.GetRemoteIp());
    return;
  }
  if (!rudp_acceptor_) return;

  const auto arrival = connection.connection_info();
  // Not the user id, which may be bound or given up in the middle of a punch.
  const NatRequest request{.uid = connection.GetOriginUUID(),
                           .key = arrival->crypt ? std::optional(arrival->peer_key) : std::nullopt,
                           .stun_server = stun_server_,
                           .local_ports = LocalPortRange(context_.config().lan()),
                           .answer = std::bind_front(&RudpReconnectableServer::Answer, this)};
  rudp_acceptor_->RecvZqNatCmd(request, info.text());
}

void RudpReconnectableServer::Answer(const std::string& target, const std::string& nat_info) const {
  const int64_t result = context_.SendCmd({.sid = context_.CreateSessionID(),
                                           .cmd = Cmd::kSessionNatInfo,
                                           .op = OpType::kRequest,
                                           .targets = {target},
                                           .data = nat_info,
                                           .timeout_s = kAnswerTimeoutSeconds});
  KELVO_LOG(logger_, kLogInfo,
            "RudpReconnectableServer::RecvZqNatCmd context_.SendCmd, target = {}, msg = {} ret={}",
            target, nat_info, result);
}

const NetAdaptor& RudpReconnectableServer::AdaptorOf(const LinkPtr& link) const {
  return static_cast<const RudpConnection&>(*link).adaptor();
}

NetAdaptor RudpReconnectableServer::ChooseAdaptor(const std::string& remote_ip) const {
  std::vector<NetAdaptor> usable;
  context_.adaptors().ForEach([&](const std::shared_ptr<NetAdaptor>& adaptor) {
    if (adaptor->alive() && adaptor->IsIpValid()) usable.push_back(*adaptor);
  });
  const auto closest = std::ranges::min_element(
      usable, {}, [&](const NetAdaptor& adaptor) { return ClosenessOf(adaptor, remote_ip); });
  return closest != usable.end() ? *closest : NetAdaptor();
}

}  // namespace kelvo::core
