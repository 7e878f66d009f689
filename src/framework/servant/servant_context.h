#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/common/internal_context.h"
#include "framework/servant/client/outgoing_command.h"
#include "framework/servant/connection_keeper.h"
#include "framework/servant/current_master.h"
#include "framework/servant/tcpturn/query_turn_srver.h"

namespace kelvo::core {

class Body;
class BroadCastNotify;
class ConnectionInfo;

// The servant's side of a session: decides when to connect and to which master, handles the
// commands that arrive and sends those of the application and the modules.
//
// Any thread may call a public operation; the work happens on the "callback" thread, which owns
// `auto_connect_types_` and `connect_info_`. An attempt to connect blocks that thread.
class KelvoServantContext final : public KelvoInternalContext {
 public:
  KelvoServantContext();

  // Each of these four returns 0, or -7 when the context does not run. All but the second first
  // close the connection with -48, and wait three seconds at most for its end.

  // Turns auto-connect off and joins the master that the text names.
  int Connect(const std::string& encoded_addr, const std::string& info);
  // The types add up until auto-connect is turned off.
  int EnableAutoConnect(KelvoMasterType type);
  int DisableAutoConnect();
  // Leaves auto-connect as it is.
  int Close();
  // Marks the start of a stop: from here on no listener hears that a connection became available,
  // nor that a join failed because the stop came first. It comes before the listeners are let go,
  // since news already on its way goes through a copy of their list, which clearing the list leaves
  // whole.
  void BeginToStop() { connections_.StopAccepting(); }
  // Precedes `Stop`, which would otherwise wait for an attempt to connect.
  void PrepareToStop() { connections_.RefuseConnections(); }

  // Both return 0. The connection belongs to the former WAN id, so a new one closes it.
  int SetWanId(const char* wanid);
  int SetRegion(KelvoRegion region);
  // Makes the queries to the relay service follow the configuration as it is now.
  void RestartTurn();
  // Undoes the pause that `Connect` begins.
  void ResumeTurnQueries() { query_turn_srver_.set_query_turn_srver(true); }

  void UpdateActiveLocalAdaptors(std::vector<NetAdaptor> adaptors);
  // The `KelvoChannelAbility` bits of a known master.
  int ChannelAbility(const std::string& wanid);
  bool IsSameSubnetWithMaster() override;
  int GetSelfMasterInfo(KelvoMasterInfo& out) override;
  int master_protover() const override { return master_.protocol_version; }
  int64_t GetTimeDelta() override { return master_.time_delta; }
  int64_t GetCurrentMilliSeconds() override;

  int64_t SendCmd(SendRequest request) override;
  std::set<std::string> PackageReceivers(const std::set<std::string>& targets) const override;
  size_t OwnPackageLimit() const override;
  // A command from the current connection, on the "callback" thread.
  void DoHandleCmd(const CmdData& cmd);
  // The same for a receiver's confirmation, of which only these parts are kept: `target` is the
  // first of the command's targets, if it has any.
  void DoHandleConfirmation(int64_t sid, const std::string& sender,
                            const std::optional<std::string>& target, int error);

  // The relay service has named the master that goes with a WAN id.
  void OnTurnQuerySuccess(const std::string& turn_id, const MasterInfoInternal& info);
  void OnTurnException(const std::string& turn_id, int error) override;
  // Calls the listeners at once, on the relay's thread.
  void OnAirPlayMdnsRelayResult(AirPlayMdnsRelayStatus status, const char* text) {
    servant_callback().OnAirPlayMdnsRelayResult(status, text);
  }

 private:
  void OnStart() override;
  void OnStop() override;
  void OnBroadCastReceived(const BroadcastInfo& info) override;
  void UpdateServantConnectionExtraInfo(const std::string& uuid) override;

  // Queues `task` on the "callback" thread. Returns 0 or -7.
  int Post(zemba::FixedThreadPoolExecutor::Task task);
  void LeaveForGood();
  void TryConnect();
  void ConnectToNamed(const std::string& encoded_addr, const std::string& info);

  void AddAnnouncedMaster(const BroadCastNotify& notify, const SocketUtils::IpAddress& address);
  void AddKnownMaster(const MasterInfoInternal& master);
  void CallbackMasterInfoUpdated();

  bool IsAddressedTo(const KelvoServantConnection& connection, const CmdData& cmd) const;
  // `first_target` is null for a command that names no target.
  bool IsAddressedTo(const KelvoServantConnection& connection,
                     const std::string* first_target) const;
  void ConfirmAndDeliver(KelvoServantConnection& connection, const CmdData& cmd);
  // Participants that are within a master's bounds, as many as a master serves, are kept and told
  // to the host; the rest are dropped with a line in the log.
  void AddParticipant(const Body& body);
  void AddParticipants(const Body& body);
  void RemoveParticipant(const CmdData& cmd);
  void Welcome(const std::string& uuid, const ConnectionInfo& entry, bool self, bool master);
  void StoreMasterInfo(const CmdData& cmd);
  void AddRelayedAnnouncement(const KelvoServantConnection& connection, const CmdData& cmd);
  void SendNow(OutgoingCommand command, HopCallback done, bool held_back);

  CurrentMaster master_;
  // In the order of their ips.
  zemba::ThreadSafe<std::vector<NetAdaptor>, std::mutex> active_adaptors_;
  std::set<KelvoMasterType> auto_connect_types_;
  // The text of the last `Connect`, which auto-connect uses too.
  std::string connect_info_;
  ConnectionKeeper connections_{*this, master_};
  QueryTurnSrver query_turn_srver_;
};

}  // namespace kelvo::core
