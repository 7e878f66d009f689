#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "framework/master/command_relay.h"
#include "framework/master/participant_directory.h"
#include "framework/master/participant_notifier.h"
#include "framework/master/session_listeners.h"

namespace kelvo::core {

// The session above the links: who takes part, what each is told, and where each command goes.
// Used on the "KelvoMasterNetwork" thread, but for the operations that say otherwise.
class KelvoMasterDispatch final : public MembershipListener,
                                  public ReconnectListener,
                                  public CommandSink {
 public:
  explicit KelvoMasterDispatch(KelvoMasterContext& context);

  void onConnected(const ParticipantPtr& participant) override;
  // The participant has moved to a new link.
  void OnLogicConnectionReconnect(const ParticipantPtr& participant) override;
  void onConnectionClosed(const ParticipantPtr& participant, Departure departure) override;
  // Also for sub-channels, of which the dispatch knows nothing else.
  void StartNAT(AbstractReconnectableConnection& connection) override {
    notifier_.StartNAT(connection);
  }
  void OnMasterInfoUpdated();

  // The way in for every command of a participant, the master included. It takes the payload out
  // of `cmd`. `notify` hears of the hops of a command that has no relay of its own.
  void onClientMsgReceived(const ParticipantPtr& from, CmdData& cmd,
                           const SendNotify& notify) override;
  // Starts the session-id seeds anew from the clock.
  void Reset();

  // Any thread may call the rest.
  const ParticipantDirectory& directory() const { return directory_; }
  // These three are false when nobody is known as `id`.
  bool sendCmdById(const std::string& id, CmdData& cmd,
                   AbstractReconnectableConnection::Completion done = nullptr);
  bool SetClientActive(const std::string& id);
  bool NeedLogClientActive(const std::string& id);
  void sendCmdToAll(CmdData& cmd);
  // Turns `header` into a response and sends it with this error.
  static void reply(const ParticipantPtr& to, Header& header, uint16_t code,
                    const std::string& text);
  // Passes on an announcement that carries data, and adds every participant's ip to `ips`.
  void SendBroadCastToAll(const BroadCastNotify& announcement, std::set<std::string>& ips);
  // Lets the next announcement through to everybody, however recent the last one was.
  void ResetBroadcastState();

 private:
  void onRequest(const ParticipantPtr& from, CmdData& cmd, const SendNotify& notify);
  void BindStudent(const AbstractReconnectableConnection& from, const CmdData& cmd);
  void BindTeacher(const AbstractReconnectableConnection& from, const CmdData& cmd);
  // No servant may take the master's id, the uuid of its own connection, or that connection: the
  // commands to the master, and to "" while it is the teacher, would reach that servant instead.
  static bool IsMaster(const AbstractReconnectableConnection& participant);
  bool NamesMaster(const std::string& id) const;
  bool IsMasterConnection(const std::string& id) const;

  const LoggerPtr logger_;
  ParticipantDirectory directory_;
  ParticipantNotifier notifier_;
  const std::function<std::string()> master_id_;
  CommandRelay relay_;
  // Starts at the Unix second, so that a restarted master seldom hands out a former seed.
  uint32_t sid_seed_;
};

}  // namespace kelvo::core
