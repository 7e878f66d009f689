#include "framework/master/handshake.h"

#include <utility>

#include "common/header.h"
#include "common/proto_utils.h"
#include "common/utils.h"
#include "networking/net_protocols/key_exchange.h"

namespace kelvo::core {
namespace {

constexpr char kUuidPrefix = 'u';

// The participants are told of each other's ids and info, again and again, so these are bounded,
// and the ids reach hosts as C strings. The remote ip and the device token are not: the master
// keeps them once and tells nobody.
bool IsUnfit(const ConnectReq& fields) {
  return !IsAcceptableId(fields.uuid()) || !IsAcceptableId(fields.parent_uuid()) ||
         fields.info().size() > kMaxInfoBytes;
}

ReconnectableConnectionInfo ArrivalOn(const NetAdaptor& adaptor, IConnection& link) {
  ReconnectableConnectionInfo arrival{.adaptor_uuid = adaptor.uuid(),
                                      .adaptor_mask = adaptor.mask(),
                                      .adaptor_ip = adaptor.ip(),
                                      .remote_ip = link.GetRemoteIp(),
                                      .adaptor_type = adaptor.type()};
  if (const auto key = std::static_pointer_cast<crypto::peerkey_s>(link.GetUserData())) {
    arrival.crypt = true;
    arrival.peer_key = *key;
  }
  return arrival;
}

// Enciphered whenever the link has a key, even if the request was not.
void Reply(const JoinRequest& request, CmdData reply) {
  if (request.arrival.crypt) reply.set_crypt_peerkey(request.arrival.peer_key);
  SendMsgAndFlush(*request.link, reply);
}

}  // namespace

std::string JoinRequest::Describe() const {
  return fmt::format("uuid = {}, addr = {} , connection_key = {}, adaptor = {}", fields.uuid(),
                     RemoteAddress(*link), link->GetConnectionKey(), arrival.adaptor_uuid);
}

Handshake::Handshake(LoggerPtr logger, MasterSelf& master)
    : master_(master), logger_(std::move(logger)) {}

bool Handshake::RenewOwnKey() {
  crypto::ownkey_s key;
  if (!GenerateOwnKey(key, logger_)) return false;
  own_key_.write(key);
  return true;
}

void Handshake::HandleKeyExchange(const LinkPtr& link, const Header& header,
                                  std::string_view body) {
  const crypto::ownkey_s own = own_key_.read();
  const auto peer = std::make_shared<crypto::peerkey_s>();
  if (!DeriveKey(*link, header, body, own, *peer)) {
    link->Close();
    return;
  }
  link->SetUserData(peer);
  KELVO_LOG(logger_, kLogInfo, "Send KeyExchange , addr = {}, connection_key = {}",
            RemoteAddress(*link), link->GetConnectionKey());
  SendMsgAndFlush(*link, MakeKeyExchange(OpType::kResponse, own));
}

std::optional<JoinRequest> Handshake::HandleConnectReq(const NetAdaptor& adaptor,
                                                       const LinkPtr& link, const Header& header,
                                                       std::string_view body) {
  JoinRequest request{.link = link, .arrival = ArrivalOn(adaptor, *link)};
  if (!ReadRequest(header, body, request)) return std::nullopt;
  const ConnectReq& fields = request.fields;
  // Only a claim so far: the link speaks for this uuid once it is that connection's current one.
  link->SetUniqueId(fields.uuid());
  if (fields.query_flag()) {
    AnswerQuery(request);
    return std::nullopt;
  }

  ReconnectableConnectionInfo& arrival = request.arrival;
  const bool reports_ip = !fields.remote_ip().empty();
  if (reports_ip) arrival.remote_ip = fields.remote_ip();
  arrival.device_token = fields.device_token();
  arrival.client_adaptor_type = static_cast<AdaptorType>(fields.adaptor_type());
  if (arrival.crypt) {
    KELVO_LOG(logger_, kLogInfo, "Connect Resp , use crypt, send key exchange first");
  }
  KELVO_LOG(logger_, kLogInfo,
            "Get connectreq , {}remoteip {}, reconnect = {}, devicetoken = {}, crypt_flag = {}",
            reports_ip ? "got " : "", arrival.remote_ip, fields.reconnect(), request.masked_token(),
            arrival.crypt);
  return request;
}

void Handshake::Respond(const JoinRequest& request, bool admitted) const {
  ConnectResp response;
  response.set_teacher_id(master_.own_id());
  response.set_proto_ver(kProtocolVersion);
  if (!admitted) response.set_error(kErrorConnectRefused);
  Reply(request, CmdData(OpType::kResponse, Cmd::kConnectResp, "", SerializeMessage(response)));
}

bool Handshake::DeriveKey(IConnection& link, const Header& header, std::string_view body,
                          const crypto::ownkey_s& own, crypto::peerkey_s& peer) const {
  const std::string address = RemoteAddress(link);
  const int64_t key = link.GetConnectionKey();
  if (body.empty()) {
    KELVO_LOG(logger_, kLogInfo, "Bad KeyExchange, no body field, addr = {}, connection_key = {}",
              address, key);
    return false;
  }
  CmdData cmd(header);
  if (cmd.Parse(body.data(), body.size(), kMaxReceivers) != 0) {
    KELVO_LOG(logger_, kLogWarning,
              "Bad KeyExchange package, addr = {} , connection_key = {}, header_flag = {}, "
              "cmd = {}, op = {}",
              address, key, header.flag(), header.cmd(), header.op());
    return false;
  }
  const KeyExchangeResult result = AcceptKeyExchange(cmd.body().msg(), own, peer);
  if (result == KeyExchangeResult::kMalformed) {
    KELVO_LOG(logger_, kLogError, "Bad KeyExchange , addr = {}, connection_key = {}", address, key);
  } else if (result == KeyExchangeResult::kBadKey) {
    KELVO_LOG(logger_, kLogInfo,
              "Bad KeyExchange , addr = {}, connection_key = {}, Crypt key calc failed", address,
              key);
  }
  return result == KeyExchangeResult::kOk;
}

bool Handshake::ReadRequest(const Header& header, std::string_view body,
                            JoinRequest& request) const {
  IConnection& link = *request.link;
  const std::string address = RemoteAddress(link);
  const int64_t key = link.GetConnectionKey();
  CmdData cmd(header);
  if (request.arrival.crypt) cmd.set_crypt_peerkey(request.arrival.peer_key);

  if (body.empty()) {
    KELVO_LOG(logger_, kLogInfo, "Bad ConnectReq, no body field, addr = {}, connection_key = {}",
              address, key);
    link.Close();
  } else if (header.encrypted() && !request.arrival.crypt) {
    // Unlike the refusals around it, this one neither answers nor closes: the link idles until its
    // transport gives up on it, and the servant sees its handshake run out of time rather than a
    // refusal. That is intended, so no close belongs here.
    KELVO_LOG(logger_, kLogInfo,
              "Bad ConnectReq, no encryption info, addr = {}, connection_key = {}", address, key);
  } else if (const int read = cmd.Parse(body.data(), body.size(), kMaxReceivers);
             read == CmdData::kTooManyTargets) {
    KELVO_LOG(logger_, kLogWarning,
              "Bad ConnectReq package, too many targets, addr = {} , connection_key = {}", address,
              key);
    link.Close();
  } else if (read != 0) {
    KELVO_LOG(logger_, kLogWarning,
              "Bad ConnectReq package, addr = {} , connection_key = {}, header_flag = {}, "
              "cmd = {}, op = {}",
              address, key, header.flag(), header.cmd(), header.op());
    // In the clear, as the two sides evidently disagree about the key.
    CmdData notice(OpType::kRequest, Cmd::kConnectionClose);
    notice.body().set_error_code(kErrorBadConnectRequest);
    SendMsgAndFlush(link, notice);
  } else if (!ParsePeerMessage(cmd.body().msg(), request.fields)) {
    KELVO_LOG(logger_, kLogError, "Bad ConnectReq , addr = {}, connection_key = {}", address, key);
    link.Close();
  } else if (!request.fields.uuid().starts_with(kUuidPrefix)) {
    KELVO_LOG(logger_, kLogError,
              "Bad CONNECT_REQ , addr = {}, connection_key = {}, bad req uuid  {}", address, key,
              request.fields.uuid());
    link.Close();
  } else if (const ConnectReq& fields = request.fields; IsUnfit(fields)) {
    KELVO_LOG(logger_, kLogError,
              "Bad CONNECT_REQ , addr = {}, connection_key = {}, too long or with a NUL, uuid = {} "
              "bytes, parent_uuid = {} bytes, info = {} bytes",
              address, key, fields.uuid().size(), fields.parent_uuid().size(),
              fields.info().size());
    link.Close();
  } else {
    return true;
  }
  return false;
}

void Handshake::AnswerQuery(const JoinRequest& request) const {
  KELVO_LOG(logger_, kLogDetail, "recv CONNECT_REQ , query_flag = {} , will send masterinfo",
            request.fields.query_flag());
  Respond(request, /*admitted=*/true);
  Reply(request, master_.MasterInfoNotice());
}

}  // namespace kelvo::core
