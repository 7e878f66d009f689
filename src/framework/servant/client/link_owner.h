#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "framework/servant/client/connectors/link_target.h"
#include "framework/servant/client/outgoing_command.h"
#include "kelvo/types.h"

namespace kelvo::core {

class CmdData;
class ConnectReq;
class ConnectResp;

struct DialFailure {
  LinkTarget target;
  std::string error;
  int attempts = 0;  // Failed dials in a row.
  int total = 0;     // Failed dials since the master last accepted the connection.
};

// The points at which the users of a LinkEngine differ. The engine calls them on its network
// thread with no lock held, so each may call back into it.
class LinkOwner {
 public:
  // The pause before the next dial. Without one the connection ends, with the reason that the
  // owner has closed it with.
  using Redial = std::optional<std::chrono::milliseconds>;

  // Asked before every dial.
  virtual LinkTarget NextTarget() = 0;
  virtual Redial OnDialFailed(const DialFailure& failure) = 0;
  // A link is up and its key exchange is about to leave.
  virtual void OnDialed() {}

  // Adds what sets this connection's request apart.
  virtual void CompleteConnectRequest(ConnectReq& /*request*/) {}
  // The master's key or response is unusable, or the response is a refusal or overdue. The owner
  // either closes the connection or asks for a reset.
  virtual void OnHandshakeFailed(int error) = 0;
  // A link went down before the master had accepted it, for the `in_a_row`th time.
  virtual Redial OnHandshakeLost(int in_a_row) = 0;
  // The master has accepted the link, which counts as established from the end of this call.
  virtual void OnConnectResponse(const ConnectResp& response) = 0;
  // The link has just become established. Nothing that the master sent after its response has
  // been handled yet.
  virtual void OnEstablished() {}

  // A command that has passed the order filter and is none of the engine's business, or a connect
  // response that has failed the handshake. The owner may move from it.
  virtual void OnCommand(CmdData& cmd) = 0;
  virtual void OnHeartbeatAck(const CmdData& /*ack*/) {}
  virtual void OnNetworkStatus(KelvoNetworkStatus /*status*/) {}

  // An attempt at a direct link to one of the master's `ips` is about to start.
  virtual void OnDirectAttempt(const std::vector<std::string>& /*ips*/) {}
  // Queues a command of that attempt. Unlike the others, it is called on the attempt's threads.
  virtual void SendNatInfo(OutgoingCommand /*command*/) {}

  // At the end of every pass of the loop, which is at least once a second while a link is up.
  virtual void OnTick() {}
  // The last call. The link is closed, and the sends still pending fail right afterwards.
  virtual void OnEnded() {}

 protected:
  ~LinkOwner() = default;
};

}  // namespace kelvo::core
