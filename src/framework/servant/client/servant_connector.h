#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "framework/servant/client/link_engine.h"
#include "framework/servant/client/servant_connection_host.h"

namespace kelvo::core {

// What a sub-channel says it belongs to.
enum FrameworkConnectorType : int {
  kControlConnector = 2,
};

// The stream connection: a second connection to the master, so that bulky streams never queue
// behind commands. It raises no event, hands no command on, and redials after every fault until it
// is closed by its owner or by the master.
//
// `Start` and `Close` come from the control connection's network thread; the other public
// operations are safe on any thread.
class KelvoServantConnector final : private LinkOwner {
 public:
  static constexpr std::chrono::milliseconds kRedialPause{3000};

  KelvoServantConnector(ServantConnectionHost& host, std::string parent_uuid,
                        FrameworkConnectorType type, const std::string& info);
  ~KelvoServantConnector();

  // Called at most once. A relayed target follows the stream relay of the master `master_uuid`.
  void Start(LinkTarget target, std::string master_uuid);
  bool Started() const { return started_; }
  // Ends the connection and joins its network thread.
  void Close();
  // Only asks it to end.
  void CloseByReason(int reason) { engine_.Close(reason); }
  // Fails the unconfirmed commands and refuses later sends. The link stays up.
  void Clear() { engine_.outbox().StopQueue(); }

  bool IsConnected() { return engine_.state().status() == kSockEstablished; }
  // Whether streams queued here would be lost: the last attempt at a link has failed, or the
  // connection has ended.
  bool IsOutOfService() { return turned_down_ || engine_.state().closed(); }

  // Leaves serialising and enciphering to the network thread.
  bool SendStream(OutgoingCommand command, bool queued);
  // Queues a command that the master confirms. It travels in the clear.
  bool Send(OutgoingCommand command, HopCallback done = {});
  void PushToPendingCallbackQueue(const CmdData& cmd, std::chrono::seconds delay) {
    engine_.HandleLater(cmd, delay);
  }

 private:
  LinkTarget NextTarget() override;
  Redial OnDialFailed(const DialFailure& failure) override;
  void CompleteConnectRequest(ConnectReq& request) override;
  void OnHandshakeFailed(int error) override;
  Redial OnHandshakeLost(int /*in_a_row*/) override { return SitOut(); }
  void OnConnectResponse(const ConnectResp& response) override;
  void OnCommand(CmdData& /*cmd*/) override {}
  void OnHeartbeatAck(const CmdData& ack) override;
  void SendNatInfo(OutgoingCommand command) override { Send(std::move(command)); }

  void FollowStreamRelay();
  Redial SitOut();

  ServantConnectionHost& host_;
  const std::string parent_uuid_;
  const FrameworkConnectorType type_;
  // The network thread's, once it runs.
  LinkTarget target_;
  std::string master_uuid_;

  std::atomic<bool> started_{false};
  std::atomic<bool> turned_down_{false};
  LinkEngine engine_;
};

// Where the streams for `master` go when its control connection goes through a relay.
LinkTarget StreamRelayOf(const MasterInfoInternal& master);

}  // namespace kelvo::core
