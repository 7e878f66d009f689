#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "framework/common/master_info_internal.h"
#include "framework/servant/client/connection_to_master.h"
#include "kelvo/records.h"
#include "zemba/thread_safe.h"

namespace kelvo::core {

// A short visit to a master that fetches its information without joining the session. It raises no
// event, sends no heartbeat and encrypts nothing that it sends. The last close decides the reason
// it ends with.
//
// Every public operation is safe on any thread. Destroying it closes it and joins its network
// thread.
class KelvoServantTryConnect final : public ConnectionToMaster {
 public:
  KelvoServantTryConnect(LinkServices& services, const MasterInfoInternal& master_info,
                         const std::string& info);
  ~KelvoServantTryConnect();

  // Blocks until the master has answered and, if it is new enough to, has sent its information.
  // The link then stays open until `Close`. `timeout` starts once an address has been chosen.
  // Called once.
  bool connect(int failed_errorcode, std::chrono::milliseconds timeout);

  bool MasterInfoGot() const { return master_info_got_; }
  // Empty until `MasterInfoGot`.
  KelvoMasterInfo queried_master_info() const;
  // How far the visit came, or why its dial failed.
  std::string last_error() const { return last_error_.read(); }

  // Queues a command that the master does not confirm.
  bool SendMsgNoAck(OutgoingCommand command);
  // Without heartbeats there is nothing to note.
  void SetHBActive(bool /*active*/) {}

 private:
  Redial OnDialFailed(const DialFailure& failure) override;
  void OnDialed() override { dialed_ = true; }
  void CompleteConnectRequest(ConnectReq& request) override;
  void OnConnectResponse(const ConnectResp& response) override;
  void OnCommand(CmdData& cmd) override;

  bool Answered() const;

  LinkServices& services_;
  const MasterInfoInternal master_info_;
  bool dialed_ = false;  // Network thread.
  std::atomic<int> master_proto_ver_{0};
  KelvoMasterInfo queried_master_info_;  // Written once, before `master_info_got_` is set.
  std::atomic<bool> master_info_got_{false};
  zemba::ThreadSafe<std::string, std::mutex> last_error_;
};

}  // namespace kelvo::core
