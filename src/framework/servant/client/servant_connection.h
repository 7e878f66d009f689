#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/common/master_info_internal.h"
#include "framework/servant/client/clock_offset_filter.h"
#include "framework/servant/client/connection_to_master.h"
#include "framework/servant/client/servant_connection_host.h"
#include "zemba/clock.h"
#include "zemba/thread_safe.h"

namespace kelvo::core {

class KelvoServantConnector;

// The servant's control connection to one master. It outlives the links it runs on: after a
// failure it redials, and the commands that the master has not confirmed are sent again. The first
// close decides the reason it ends with.
//
// Every public operation is safe on any thread. The connection owns its network thread and that of
// its stream connection; destroying it closes it and joins both.
class KelvoServantConnection final : public ConnectionToMaster,
                                     public std::enable_shared_from_this<KelvoServantConnection> {
 public:
  // `info` is the servant's own text, which the connect request carries.
  KelvoServantConnection(ServantConnectionHost& host, const MasterInfoInternal& master_info,
                         const std::string& info);
  ~KelvoServantConnection();

  // Chooses an address, dials, and blocks until the host has been given OnConnectionAvailable
  // (true) or OnConnectionClosed (false). A close from another thread ends every wait in here.
  // Called once.
  bool connect(int failed_errorcode);

  // Queues stream data, which is not confirmed. With `queued` the caller is held back while the
  // link is behind; the end of the connection releases it.
  bool SendStream(OutgoingCommand command, bool queued);
  // Notes a sign of life from a master on the LAN, which keeps redials going for a while.
  void SetHBActive(bool active);

  MasterInfoInternal master_info() const { return master_info_.read(); }

 private:
  Redial OnDialFailed(const DialFailure& failure) override;
  void OnDialed() override;
  void OnConnectResponse(const ConnectResp& response) override;
  void OnCommand(CmdData& cmd) override;
  void OnHeartbeatAck(const CmdData& ack) override;
  void OnNetworkStatus(KelvoNetworkStatus status) override;
  void OnDirectAttempt(const std::vector<std::string>& ips) override;
  void SendNatInfo(OutgoingCommand command) override { send(std::move(command)); }
  void OnEnded() override;

  void ReportAvailable(KelvoConnectionType type) override;
  void ReportChanged(KelvoConnectionType type) override;
  void ReportEnd(int reason) override;

  bool NeedTryToReconnect();
  // Gives the dialled record the id of the master that answered it, before the link is reported.
  void NameTheMasterThatAnswered(const std::string& master_id);
  void StartStreamConnection();
  void ApplyRemoteConfig(const CmdData& cmd);

  ServantConnectionHost& host_;
  zemba::ThreadSafe<MasterInfoInternal, std::mutex> master_info_;
  const std::unique_ptr<KelvoServantConnector> stream_connector_;
  std::atomic<bool> stream_started_{false};
  zemba::ThreadSafe<std::optional<zemba::TimePoint>> hb_active_;
  ClockOffsetFilter clock_offset_;  // Network thread.
};

}  // namespace kelvo::core
