#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "common/cmd_data.h"
#include "common/net_adaptor.h"
#include "framework/master/master_self.h"
#include "framework/master/server/link.h"
#include "framework/master/server/reconnectable_connection_info.h"
#include "kelvo/errors.h"
#include "kelvo/zemba/logger.h"
#include "zemba/thread_safe.h"

namespace kelvo::core {

// A well-formed request to join the session, or to return to it.
struct JoinRequest {
  // Who asks and from where, for the log.
  std::string Describe() const;
  // What stands for the device token in the log.
  const char* masked_token() const { return arrival.device_token.empty() ? "" : "***"; }

  ConnectReq fields;
  LinkPtr link;
  ReconnectableConnectionInfo arrival;
};

// What a link goes through before it belongs to a logical connection: the optional key exchange,
// and the connect request. Its outcome stays with the link: the key as its user data, and the
// claimed uuid as its unique id. It runs on the transports' threads, several at a time.
class Handshake {
 public:
  Handshake(LoggerPtr logger, MasterSelf& master);

  // Makes the key pair with which every later exchange is answered.
  bool RenewOwnKey();

  void HandleKeyExchange(const LinkPtr& link, const Header& header, std::string_view body);
  // Empty when the request needs nothing more: it was bad, or a query that has been answered.
  std::optional<JoinRequest> HandleConnectReq(const NetAdaptor& adaptor, const LinkPtr& link,
                                              const Header& header, std::string_view body);
  // The connect response. A refusal leaves the link open, for the servant to close.
  void Respond(const JoinRequest& request, bool admitted) const;

 private:
  bool DeriveKey(IConnection& link, const Header& header, std::string_view body,
                 const crypto::ownkey_s& own, crypto::peerkey_s& peer) const;
  bool ReadRequest(const Header& header, std::string_view body, JoinRequest& request) const;
  void AnswerQuery(const JoinRequest& request) const;

  MasterSelf& master_;
  const LoggerPtr logger_;
  zemba::ThreadSafe<crypto::ownkey_s, std::mutex> own_key_;
};

}  // namespace kelvo::core
