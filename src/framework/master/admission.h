#pragma once

#include "framework/master/connection_table.h"
#include "framework/master/handshake.h"

namespace kelvo::core {

class KelvoMasterContext;

// Decides what a connect request gets: a new logical connection, its former one back, or a refusal.
// Every participant is told every uuid, so only the device token proves whose a connection is.
// Used on the "KelvoMasterNetwork" thread only.
class Admission {
 public:
  Admission(KelvoMasterContext& context, ConnectionTable& connections,
            KelvoMasterDispatch& dispatch);

  // False for a refusal. The caller sends the response, after what the dispatch has sent.
  bool Admit(const JoinRequest& request);

 private:
  // `known` is the connection that the request's uuid names, if any.
  bool OnConnected(const JoinRequest& request, const LogicalConnectionPtr& known);
  bool OnSubChanConnected(const JoinRequest& request, const LogicalConnectionPtr& known);
  LogicalConnectionPtr Create(const JoinRequest& request, int os_type) const;
  bool IsOwnedBy(const ReconnectableConnection& connection, const JoinRequest& request) const;

  KelvoMasterContext& context_;
  const LoggerPtr logger_;
  ConnectionTable& connections_;
  KelvoMasterDispatch& dispatch_;
};

}  // namespace kelvo::core
