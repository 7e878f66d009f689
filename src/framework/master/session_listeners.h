#pragma once

#include "common/cmd_data.h"
#include "framework/common/task_send_callback.h"
#include "framework/master/server/abstract_reconnectable_connection.h"

namespace kelvo::core {

// What the parts below the dispatch tell it, one face for each part, so that each part can be
// built and tested without the session above it. The dispatch implements them all. Called on the
// "KelvoMasterNetwork" thread.

// Who hears that a participant has left.
enum class Departure {
  // Everybody else.
  kAlone,
  // The master alone, since every servant goes in the same sweep. A servant that heard of another
  // would fail its commands to that one as though it had left, while neither of them did.
  kWithEverybody,
};

// Hears from the connection table of each connection that enters or leaves it.
class MembershipListener {
 public:
  // A servant has joined.
  virtual void onConnected(const ParticipantPtr& participant) = 0;
  virtual void onConnectionClosed(const ParticipantPtr& participant, Departure departure) = 0;
  // A connection, sub-channels included, may now set up its reliable-UDP path.
  virtual void StartNAT(AbstractReconnectableConnection& connection) = 0;

 protected:
  ~MembershipListener() = default;
};

// Hears from admission of a participant that its former connection takes back.
class ReconnectListener {
 public:
  // The participant has moved to a new link.
  virtual void OnLogicConnectionReconnect(const ParticipantPtr& participant) = 0;

 protected:
  ~ReconnectListener() = default;
};

// Takes from the intake each command of a participant, once and in order.
class CommandSink {
 public:
  // It takes the payload out of `cmd`. `notify` hears of the hops of a command that has no relay
  // of its own.
  virtual void onClientMsgReceived(const ParticipantPtr& from, CmdData& cmd,
                                   const SendNotify& notify) = 0;

 protected:
  ~CommandSink() = default;
};

}  // namespace kelvo::core
