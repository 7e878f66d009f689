#include "framework/master/kelvo_master_dispatch.h"

#include <ctime>
#include <utility>

#include "common/header.h"
#include "common/proto_utils.h"
#include "framework/master/kelvo_master_connection.h"
#include "framework/master/kelvo_master_context.h"
#include "networking/net_protocols/kelvo.pb.h"

namespace kelvo::core {
namespace {

uint32_t FirstSeed() { return static_cast<uint32_t>(std::time(nullptr)); }

// With these codes a servant could reconfigure, redirect or close another in the master's name.
// The handshake's and the acknowledgement's would also leave a gap in the target's numbering.
bool IsReservedForMaster(const Header& header) {
  switch (header.cmd()) {
    case Cmd::kKeyExchange:
    case Cmd::kConnectResp:
    case Cmd::kMsgAck:
      return true;
    case Cmd::kCongesReport:
    case Cmd::kRemoteConfig:
    case Cmd::kNetworkReport:
    case Cmd::kTurnsrvConnectDirected:
      return header.op() == OpType::kRequest;
    default:
      return header.op() == OpType::kRequest && IsSessionNews(header.cmd());
  }
}

}  // namespace

KelvoMasterDispatch::KelvoMasterDispatch(KelvoMasterContext& context)
    : logger_(context.logger()),
      directory_(context.config(), logger_),
      notifier_(context, directory_),
      master_id_([&context] { return context.master_id(); }),
      relay_(directory_, logger_, master_id_),
      sid_seed_(FirstSeed()) {}

void KelvoMasterDispatch::onConnected(const ParticipantPtr& participant) {
  participant->set_sid_seed(sid_seed_++);
  directory_.Add(participant);
  notifier_.SendSessionIdSeed(*participant);
  notifier_.SendConfiguration(*participant);
  notifier_.NotifyJoined(*participant);
  notifier_.SendSelfMasterinfo(*participant);
  notifier_.StartNAT(*participant);
}

void KelvoMasterDispatch::OnLogicConnectionReconnect(const ParticipantPtr& participant) {
  notifier_.SendSessionIdSeed(*participant);
  notifier_.SendConfiguration(*participant);
  notifier_.NotifyConnectionChanged(*participant);
}

void KelvoMasterDispatch::onConnectionClosed(const ParticipantPtr& participant,
                                             Departure departure) {
  KELVO_LOG(logger_, kLogInfo, "LogicConnection closed, uuid = {}", participant->GetUUID());
  notifier_.NotifyLeft(*participant, departure);
  directory_.Remove(participant);
}

void KelvoMasterDispatch::OnMasterInfoUpdated() {
  KELVO_LOG(logger_, kLogInfo, "before onMasterInfoUpdated");
  for (const ParticipantPtr& participant : directory_.All()) {
    notifier_.SendSelfMasterinfo(*participant);
  }
  KELVO_LOG(logger_, kLogInfo, "after onMasterInfoUpdated");
}

void KelvoMasterDispatch::onClientMsgReceived(const ParticipantPtr& from, CmdData& cmd,
                                              const SendNotify& notify) {
  const Header& header = cmd.header();
  if (IsReservedForMaster(header) && !IsMaster(*from)) {
    KELVO_LOG(logger_, kLogWarning, "Ignore reserved cmd , uuid = {}, cmd = {}, op = {}",
              from->GetUUID(), header.cmd(), header.op());
  } else if (header.op() == OpType::kRequest) {
    onRequest(from, cmd, notify);
  } else if (header.op() == OpType::kResponse) {
    relay_.onRelayOtherMessages(from, cmd, nullptr);
  }
}

void KelvoMasterDispatch::Reset() {
  KELVO_LOG(logger_, kLogInfo, "sid seq reset to 3");
  sid_seed_ = FirstSeed();
}

bool KelvoMasterDispatch::sendCmdById(const std::string& id, CmdData& cmd,
                                      AbstractReconnectableConnection::Completion done) {
  const ParticipantPtr participant = directory_.get_connection(id);
  if (participant) participant->SendMsg(cmd, std::move(done));
  return participant != nullptr;
}

bool KelvoMasterDispatch::SetClientActive(const std::string& id) {
  const ParticipantPtr participant = directory_.get_connection(id);
  if (participant) participant->SetActive();
  return participant != nullptr;
}

bool KelvoMasterDispatch::NeedLogClientActive(const std::string& id) {
  const ParticipantPtr participant = directory_.get_connection(id);
  return participant && participant->NeedLogClientActive();
}

void KelvoMasterDispatch::sendCmdToAll(CmdData& cmd) {
  for (const ParticipantPtr& participant : directory_.All()) participant->SendMsg(cmd);
}

void KelvoMasterDispatch::reply(const ParticipantPtr& to, Header& header, uint16_t code,
                                const std::string& text) {
  header.set_op(OpType::kResponse);
  CmdData response(header);
  response.body().set_error_code(code);
  response.body().set_error_msg(text);
  to->SendMsg(response);
}

void KelvoMasterDispatch::ResetBroadcastState() {
  for (const ParticipantPtr& participant : directory_.All()) {
    participant->SetKelvoBroadcastSent(false);
  }
}

void KelvoMasterDispatch::SendBroadCastToAll(const BroadCastNotify& announcement,
                                             std::set<std::string>& ips) {
  for (const ParticipantPtr& participant : directory_.All()) {
    if (announcement.has_data()) participant->SendKelvoBroadCast(announcement);
    ips.insert(participant->GetRemoteIp());
  }
}

void KelvoMasterDispatch::onRequest(const ParticipantPtr& from, CmdData& cmd,
                                    const SendNotify& notify) {
  switch (cmd.header().cmd()) {
    case Cmd::kStudentBind:
      return BindStudent(*from, cmd);
    case Cmd::kTeacherBind:
      return BindTeacher(*from, cmd);
    case Cmd::kCmdV1:
    case Cmd::kCmdV2:
      return relay_.onRelayMessage(from, cmd);
    case Cmd::kStreamEx:
    case Cmd::kStream:
      return relay_.onRelayStream(from, cmd);
    case Cmd::kCmdConfirm:
      return relay_.onRelayMessageConfirm(from, cmd);
    default:
      return relay_.onRelayOtherMessages(from, cmd, notify);
  }
}

void KelvoMasterDispatch::BindStudent(const AbstractReconnectableConnection& from,
                                      const CmdData& cmd) {
  StudentBindRequest request;
  if (!ParsePeerMessage(cmd.body().msg(), request)) {
    KELVO_LOG(logger_, kLogWarning,
              "ServantAlias failed, bad StudentBindRequest, from = {}, ip = {}", from.GetUUID(),
              from.GetRemoteIp());
    return;
  }
  const std::string& uid = request.user_id();
  const std::string& uuid = request.uuid();
  if (!IsAcceptableId(uid) || !IsAcceptableId(uuid)) {
    KELVO_LOG(logger_, kLogWarning,
              "ServantAlias failed, too long or with a NUL, uid = {} bytes, uuid = {} bytes, "
              "currentuuid = {}",
              uid.size(), uuid.size(), from.GetOriginUUID());
  } else if (!IsMaster(from) && (NamesMaster(uid) || IsMasterConnection(uuid))) {
    KELVO_LOG(logger_, kLogWarning,
              "ServantAlias failed, the master's, uid = {}, uuid = {}, currentuuid = {}", uid, uuid,
              from.GetOriginUUID());
  } else if (directory_.bind(uid, uuid)) {
    KELVO_LOG(logger_, kLogInfo, "ServantAlias add, uid = {}, currentuuid = {}", uid,
              from.GetOriginUUID());
  } else {
    KELVO_LOG(logger_, kLogWarning, "ServantAlias failed, uid = {}, currentuuid = {}", uid,
              from.GetOriginUUID());
  }
}

void KelvoMasterDispatch::BindTeacher(const AbstractReconnectableConnection& from,
                                      const CmdData& cmd) {
  TeacherBindRequest request;
  if (!ParsePeerMessage(cmd.body().msg(), request)) {
    KELVO_LOG(logger_, kLogWarning,
              "MasterAlias failed, bad TeacherBindRequest, from = {}, ip = {}", from.GetUUID(),
              from.GetRemoteIp());
    return;
  }
  const std::string& uid = request.user_id();
  if (!IsAcceptableId(uid)) {
    KELVO_LOG(logger_, kLogWarning,
              "MasterAlias failed, too long or with a NUL, uid = {} bytes, currentuuid = {}",
              uid.size(), from.GetOriginUUID());
    return;
  }
  // An empty id would make nobody the teacher, and leave the commands to "" to nobody.
  if (!IsMaster(from) && (uid.empty() || NamesMaster(uid))) {
    KELVO_LOG(logger_, kLogWarning,
              "MasterAlias failed, the master's or none, uid = {}, currentuuid = {}", uid,
              from.GetOriginUUID());
    return;
  }
  directory_.bind(uid, from.GetOriginUUID());
  KELVO_LOG(logger_, kLogInfo, "MasterAlias add, uid = {}, currentuuid = {}", uid,
            from.GetOriginUUID());
  directory_.SetTeacher(uid);
}

bool KelvoMasterDispatch::IsMaster(const AbstractReconnectableConnection& participant) {
  return participant.GetOriginUUID() == KelvoMasterConnection::kUuid;
}

bool KelvoMasterDispatch::NamesMaster(const std::string& id) const {
  return id == KelvoMasterConnection::kUuid || id == master_id_();
}

bool KelvoMasterDispatch::IsMasterConnection(const std::string& id) const {
  const ParticipantPtr participant = directory_.get_connection(id);
  return participant && IsMaster(*participant);
}

}  // namespace kelvo::core
