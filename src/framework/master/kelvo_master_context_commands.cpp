// The commands that are addressed to the master itself.
#include <map>
#include <utility>
#include <vector>

#include "common/proto_utils.h"
#include "framework/master/kelvo_master_context.h"
#include "framework/master/kelvo_master_network.h"

namespace kelvo::core {

void KelvoMasterContext::HandleCmd(const CmdData& cmd, std::function<void(KelvoError)> done) {
  // Every receiver of every send of the host confirms it, and a confirmation needs no more than
  // its numbers and its sender.
  const Header& header = cmd.header();
  if (!done && (header.Is(OpType::kRequest, Cmd::kCmdConfirm) ||
                header.Is(OpType::kRequest, Cmd::kCmdV2Confirm))) {
    const Body& body = cmd.body();
    callback_thread().SubmitRun(
        [this, sid = body.sid(), sender = body.sender(), error = body.error_code()] {
          OnSendConfirmed(sid, sender, error);
        });
    return;
  }
  auto handle = [this, cmd = CmdData(cmd), done = std::move(done)] {
    DoHandleCmd(cmd);
    if (done) done(kErrorNone);
  };
  // The seed concerns no listener, and a send straight after the start needs it.
  if (cmd.header().Is(OpType::kRequest, Cmd::kSessionIdSeed)) return handle();
  callback_thread().SubmitRun(std::move(handle));
}

void KelvoMasterContext::DoHandleCmd(const CmdData& cmd) {
  if (cmd.header().op() != OpType::kRequest) return HandleCmdByModules(cmd);
  switch (cmd.header().cmd()) {
    case Cmd::kCmdV1Arrive:
      return ConfirmAndDeliver(cmd);
    case Cmd::kCongesReport:
      return OnServantNetworkStatus(cmd);
    case Cmd::kBatchConnectionInfo:
    case Cmd::kRemoteConfig:
      // Every newcomer gets these, but they hold nothing that the master does not know.
      return;
    default:
      return HandleCommonCmd(cmd);
  }
}

void KelvoMasterContext::ConfirmAndDeliver(const CmdData& cmd) {
  const Body& body = cmd.body();
  KelvoInternalContext::ConfirmAndDeliver(cmd, [&] {
    return SendCmd({.sid = body.sid(), .cmd = Cmd::kCmdConfirm, .targets = {body.sender()}}) ==
           body.sid();
  });
}

void KelvoMasterContext::OnServantNetworkStatus(const CmdData& cmd) {
  KELVO_LOG(logger(), kLogDetail, "Before OnServantNetworkStatus");
  CongesReport report;
  ParsePeerMessage(cmd.body().msg(), report);
  std::map<std::string, KelvoNetworkStatus> by_id;
  for (const Conges& entry : report.clients()) {
    by_id[entry.id()] = static_cast<KelvoNetworkStatus>(entry.congesstatus());
  }
  module_manager().OnServantNetworkStatus(by_id);

  std::vector<const char*> ids;
  std::vector<KelvoNetworkStatus> statuses;
  for (const auto& [id, status] : by_id) {
    ids.push_back(id.c_str());
    statuses.push_back(status);
  }
  master_callback().OnServantNetworkStatus(ids.data(), statuses.data(), ids.size());
  KELVO_LOG(logger(), kLogDetail, "After OnServantNetworkStatus callback");
  KELVO_LOG(logger(), kLogDetail, "After OnServantNetworkStatus");
}

void KelvoMasterContext::UpdateServantConnectionExtraInfo(const std::string& uuid) {
  const ParticipantPtr servant =
      master_network()->master_dispatch().directory().FindByCurrentId(uuid);
  if (!servant) return;
  const auto arrival = servant->connection_info();
  connection_info_manager().SetConnExtraInfo(uuid, arrival->adaptor_uuid, arrival->adaptor_ip,
                                             arrival->adaptor_mask, arrival->adaptor_type,
                                             arrival->client_adaptor_type);
  connection_info_manager().SetConnDeviceToken(uuid, arrival->device_token);
}

}  // namespace kelvo::core
