#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/cmd_data.h"
#include "common/net_adaptor.h"
#include "framework/servant/client/connectors/abstract_connector.h"
#include "framework/servant/client/heartbeat.h"
#include "framework/servant/client/link_options.h"
#include "framework/servant/client/link_outbox.h"
#include "framework/servant/client/link_owner.h"
#include "zemba/thread_safe.h"

namespace kelvo::core {

// Introduces a connection to the master on each new link: key exchange, connect request, connect
// response. The key pair lasts across links, so that queued commands stay readable. Used on the
// network thread only, except for `adaptor`.
class LinkHandshake {
 public:
  // How long the key exchange may stay unanswered before the master is taken to have none.
  static constexpr std::chrono::milliseconds kKeyReplyWait{500};

  LinkHandshake(const std::string& uuid, const LinkOptions& options, const LinkLog& log,
                LinkOwner& owner, LinkOutbox& outbox, Heartbeat& heartbeat);

  void Begin(AbstractConnector& link, zemba::TimePoint now);
  // These two tell the owner when they fail, and the second also when it succeeds.
  void HandleKeyReply(AbstractConnector& link, const CmdData& reply);
  bool HandleConnectResponse(const CmdData& cmd);

  // When the connect request is to go out without a key reply.
  std::optional<zemba::TimePoint> request_due() const { return request_due_; }
  void SendConnectReq(const AbstractConnector& link);

  const std::optional<crypto::peerkey_s>& server_key() const { return server_key_; }
  bool key_ready() const { return server_key_.has_value(); }
  bool ever_accepted() const { return ever_accepted_; }
  std::shared_ptr<NetAdaptor> adaptor() const { return adaptor_.read(); }

 private:
  std::shared_ptr<NetAdaptor> FindAdaptor(const std::string& local_ip) const;

  const std::string& uuid_;
  const LinkOptions& options_;
  const LinkLog& log_;
  LinkOwner& owner_;
  LinkOutbox& outbox_;
  Heartbeat& heartbeat_;

  crypto::ownkey_s own_key_;
  std::optional<crypto::peerkey_s> server_key_;
  std::optional<zemba::TimePoint> request_due_;
  bool ever_accepted_ = false;
  zemba::ThreadSafe<std::shared_ptr<NetAdaptor>> adaptor_;
};

}  // namespace kelvo::core
