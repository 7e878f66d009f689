#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/common/internal_context.h"
#include "framework/master/intake_host.h"
#include "framework/master/master_self.h"
#include "framework/master/self_master_info.h"
#include "framework/master/tcpturn/turn_host.h"
#include "kelvo/config_manager.h"
#include "zemba/thread_safe.h"

namespace kelvo::core {

class AbstractReconnectableConnection;
class KelvoMasterNetwork;
class RudpReconnectableServer;
class RequestTurnSrver;

// The master's side of the context: its own record, the commands addressed to it, and the events
// that only a master's application hears. Any thread may call it. Listeners are called on the
// "callback" thread, and what needs that thread is dropped while the context is stopped.
class KelvoMasterContext final : public KelvoInternalContext,
                                 public MasterSelf,
                                 public IntakeHost,
                                 private TurnHost {
 public:
  KelvoMasterContext();
  ~KelvoMasterContext() override;

  // Set from before the context starts until after it has stopped, and null otherwise.
  std::shared_ptr<KelvoMasterNetwork> master_network() const { return master_network_.read(); }
  void set_master_network(const std::shared_ptr<KelvoMasterNetwork>& network);

  // Requests of the application.

  // Both write the setting and call `RestartTurn`. Always 0.
  int SetRegion(KelvoRegion region);
  int SetWanId(const char* wanid);
  // Registers with the relay service anew, which closes every servant's connection.
  void RestartTurn();
  // `id` is a uuid or a bound user id. Returns 0, or -7 while stopped.
  int KickServant(const char* id, int reason);

  int64_t SendCmd(SendRequest request) override;
  std::set<std::string> PackageReceivers(const std::set<std::string>& targets) const override;
  int64_t GetCurrentMilliSeconds() override;
  int64_t GetTimeDelta() override { return 0; }
  int master_protover() const override;

  // The master's own record. A change shows at once; the application and the servants hear later.

  // While stopped, the texts are only stored.
  void SetSelfMasterInfo(const std::string& code, const std::string& info);
  void OnSelfMasterInfoAdd(const SocketUtils::IpAddress& address);
  void OnSelfMasterInfoRemove(const SocketUtils::IpAddress& address);
  // What the servants are told, with every text whole.
  MasterInfoInternal PublishedSelfMasterInfo();
  // The same in the public record, whose texts are cut to its fixed size.
  KelvoMasterInfo GetSelfMasterInfo();
  int GetSelfMasterInfo(KelvoMasterInfo& out) override;
  // The ip of each own address, joined by commas.
  std::string GetSelfIpAddrs() const;
  const SelfMasterInfo& self_master_info() const { return self_master_info_; }
  std::string own_id() const override { return master_id(); }
  CmdData MasterInfoNotice() override;

  // Events.

  // Handles a copy of a command addressed to the master, and then calls `done`, if any, with 0.
  void HandleCmd(const CmdData& cmd, std::function<void(KelvoError)> done);
  // Passes a servant's NAT command to the RUDP server, on the caller's thread.
  void RecvZqNatCmd(const AbstractReconnectableConnection& connection, const CmdData& cmd) override;
  // Calls the listeners on the caller's thread.
  void OnLocalNetworkProblem();
  // A refused WAN id is also cleared, so that it is not tried again.
  void OnTurnException(const std::string& turn_id, int error) override;
  void OnTokenInvalid(const std::string& reason) override;
  void OnTurnSuccess(const std::string& turn_id) override;

 private:
  void OnStart() override;
  void OnStop() override;
  void OnBroadCastReceived(const BroadcastInfo& info) override;
  void UpdateServantConnectionExtraInfo(const std::string& uuid) override;
  MasterIdentity identity() override;
  void OnRelayedServantAdded(const std::shared_ptr<IConnection>& link) override;
  void OnRelayedPackage(const NetAdaptor& adaptor, const std::shared_ptr<IConnection>& link,
                        std::string_view package) override;
  void OnRelayedPackageRefused(const std::shared_ptr<IConnection>& link) override;

  // These run on the "callback" thread.
  void StartTurn();
  void CheckAvailableMasters();
  void DoHandleCmd(const CmdData& cmd);
  void ConfirmAndDeliver(const CmdData& cmd);
  void OnServantNetworkStatus(const CmdData& cmd);
  void OnSelfAddressesChanged();
  void RaiseSelfMasterInfoUpdated();

  zemba::ThreadSafe<std::shared_ptr<KelvoMasterNetwork>, std::mutex> master_network_;
  SelfMasterInfo self_master_info_;
  // Null while stopped.
  zemba::ThreadSafe<std::shared_ptr<RudpReconnectableServer>, std::mutex> rudp_server_;
  const std::unique_ptr<RequestTurnSrver> request_turn_srver_;
};

}  // namespace kelvo::core
