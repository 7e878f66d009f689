#pragma once

#include "framework/master/server/abstract_reconnectable_connection.h"

namespace kelvo::core {

class KelvoMasterContext;

// The master as a participant of its own session: what is sent on this loopback goes straight to
// the context's command handling, and what the master sends counts as coming from it.
class KelvoMasterConnection final : public AbstractReconnectableConnection {
 public:
  static constexpr const char* kUuid = "u_kelvomasterconnection";

  explicit KelvoMasterConnection(KelvoMasterContext& context);

  using AbstractReconnectableConnection::SendMsg;
  // Always takes the command. `done` runs on the "callback" thread after the handling, or never if
  // the context has stopped.
  KelvoError SendMsg(CmdData& cmd, Completion done) override;
  void SendMsgNoAck(CmdData& cmd) override { SendMsg(cmd); }
  // Bytes that are no command mean nothing here: they are dropped, with a warning.
  void SendMsg(const char* data, int len);

 private:
  KelvoMasterContext& context_;
};

}  // namespace kelvo::core
