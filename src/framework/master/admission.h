#pragma once

#include "framework/master/connection_table.h"
#include "framework/master/handshake.h"
#include "framework/master/master_self.h"
#include "framework/master/session_listeners.h"
#include "kelvo/config_manager.h"

namespace kelvo::core {

// Decides what a connect request gets: a new logical connection, its former one back, or a refusal.
// Every participant is told every uuid, so only the device token proves whose a connection is.
// Used on the "KelvoMasterNetwork" thread only.
class Admission {
 public:
  // A new connection takes the servants' settings from `config` as they are at its arrival.
  Admission(LoggerPtr logger, const MasterSelf& master, const ConfigManager& config,
            ConnectionTable& connections, ReconnectListener& reconnects);

  // False for a refusal. The caller sends the response, after what the dispatch has sent.
  bool Admit(const JoinRequest& request);

 private:
  // `known` is the connection that the request's uuid names, if any.
  bool OnConnected(const JoinRequest& request, const LogicalConnectionPtr& known);
  bool OnSubChanConnected(const JoinRequest& request, const LogicalConnectionPtr& known);
  LogicalConnectionPtr Create(const JoinRequest& request, int os_type) const;
  bool IsOwnedBy(const ReconnectableConnection& connection, const JoinRequest& request) const;

  const LoggerPtr logger_;
  const MasterSelf& master_;
  const ConfigManager& config_;
  ConnectionTable& connections_;
  ReconnectListener& reconnects_;
};

}  // namespace kelvo::core
