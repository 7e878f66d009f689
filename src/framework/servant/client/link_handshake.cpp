#include "framework/servant/client/link_handshake.h"

#include "common/proto_utils.h"
#include "common/utils.h"
#include "networking/net_adaptors/net_adaptor_manager.h"
#include "networking/net_protocols/key_exchange.h"
#include "zemba/uuid.h"

namespace kelvo::core {
namespace {

// Lets a master recognise this process across its connections. It is never destroyed, as a network
// thread may still need it while the process exits.
const std::string& DeviceToken() {
  static const auto& kDeviceToken = *new std::string(sole::uuid4().str());
  return kDeviceToken;
}

}  // namespace

LinkHandshake::LinkHandshake(const std::string& uuid, const LinkOptions& options,
                             const LinkLog& log, LinkOwner& owner, LinkOutbox& outbox,
                             Heartbeat& heartbeat)
    : uuid_(uuid),
      options_(options),
      log_(log),
      owner_(owner),
      outbox_(outbox),
      heartbeat_(heartbeat) {
  GenerateOwnKey(own_key_, log.logger);
}

void LinkHandshake::Begin(AbstractConnector& link, zemba::TimePoint now) {
  if (server_key_) link.set_server_key(*server_key_);
  outbox_.ForgetLink();
  outbox_.Post(MakeKeyExchange(OpType::kRequest, own_key_), LinkOutbox::Cipher::kNone);
  heartbeat_.StartAfresh();
  if (options_.reaches_keyless_masters) request_due_ = now + kKeyReplyWait;
}

void LinkHandshake::HandleKeyReply(AbstractConnector& link, const CmdData& reply) {
  crypto::peerkey_s key;
  switch (AcceptKeyExchange(reply.body().msg(), own_key_, key)) {
    case KeyExchangeResult::kMalformed:
      KELVO_LOG(log_.logger, kLogWarning, "{}Bad KeyExchange", log_.style.tag);
      return owner_.OnHandshakeFailed(kErrorBadHandshake);
    case KeyExchangeResult::kBadKey:
      KELVO_LOG(log_.logger, kLogWarning, "{}Key calculate crypt failed", log_.style.tag);
      return owner_.OnHandshakeFailed(kErrorBadPackage);
    case KeyExchangeResult::kOk:
      break;
  }

  server_key_ = key;
  link.set_server_key(key);
  if (options_.encrypts) outbox_.set_key(key);
  const bool requested_already = options_.reaches_keyless_masters && !request_due_;
  if (!requested_already) SendConnectReq(link);
}

void LinkHandshake::SendConnectReq(const AbstractConnector& link) {
  const std::shared_ptr<NetAdaptor> adaptor = FindAdaptor(link.local_ip());
  adaptor_.write(adaptor);

  ConnectReq request;
  request.set_uuid(uuid_);
  request.set_remote_ip(link.local_ip());
  request.set_info(options_.info);
  request.set_device_token(DeviceToken());
  request.set_adaptor_type(adaptor->type());
  request.set_proto_ver(kProtocolVersion);
  request.set_os_type(kOsType);
  request.set_reconnect(ever_accepted_);
  owner_.CompleteConnectRequest(request);

  LINK_LOG(log_, kLogInfo,
           "Client connect success, target = {}:{} uuid[{}] , {}reconnect = {}, devicetoken = {}",
           link.ip(), link.port(), uuid_,
           request.has_parent_uuid() ? "parent_uuid = " + request.parent_uuid() + ", " : "",
           request.reconnect(), kMaskedToken);
  CmdData cmd(OpType::kRequest, Cmd::kConnectReq, {}, SerializeMessage(request));
  outbox_.SetCryptKey(cmd);
  // Dropped unsent, the request would leave the dial to time out as if the master were silent.
  if (cmd.BodyWireSize() > outbox_.body_limit()) {
    LINK_LOG(log_, kLogWarning, "Connect request too large for the link, size = {}",
             cmd.BodyWireSize());
    return owner_.OnHandshakeFailed(kErrorSendRefused);
  }
  outbox_.Post(std::move(cmd));
  heartbeat_.StartAfresh();
  request_due_.reset();
}

std::shared_ptr<NetAdaptor> LinkHandshake::FindAdaptor(const std::string& local_ip) const {
  if (auto listed = NetAdaptorManager().GetAllNetworkAdaptors().Find(local_ip)) return listed;
  if (auto earlier = adaptor()) return earlier;

  LINK_LOG(log_, kLogWarning, "Client get local adaptor failed");
  return std::make_shared<NetAdaptor>(local_ip, local_ip, "255.255.255.0", local_ip,
                                      kAdaptorGeneric, /*alive=*/true, /*link_speed_mbps=*/0);
}

bool LinkHandshake::HandleConnectResponse(const CmdData& cmd) {
  ConnectResp response;
  if (!ParseMessage(cmd.body().msg(), response)) {
    LINK_LOG(log_, kLogWarning, "Bad ConnectResp");
    owner_.OnHandshakeFailed(kErrorBadHandshake);
    return false;
  }
  const bool tolerated = options_.tolerates_refusal && response.error() == kErrorConnectRefused;
  if (response.has_error() && !tolerated) {
    LINK_LOG(log_, kLogWarning, "Connect Resp , error = {}", response.error());
    owner_.OnHandshakeFailed(response.error());
    return false;
  }

  owner_.OnConnectResponse(response);
  ever_accepted_ = true;
  heartbeat_.StartAfresh();
  outbox_.Resend();
  return true;
}

}  // namespace kelvo::core
