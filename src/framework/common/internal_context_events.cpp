// How the shared context takes in commands and news of the participants.
#include <string_view>

#include "common/cmd_data.h"
#include "common/proto_utils.h"
#include "common/socket_utils.h"
#include "framework/common/internal_context.h"
#include "networking/net_protocols/broadcast_info.h"
#include "networking/net_protocols/kelvo.pb.h"

namespace kelvo::core {
namespace {

// Longer commands are logged by their length alone.
constexpr size_t kMaxLoggedCommand = 511;

// The fields that could be read, also when others are missing or malformed.
template <typename Message>
Message ReadLeniently(const Body& body) {
  Message message;
  ParseMessage(body.msg(), message);
  return message;
}

void HandleJoin(KelvoInternalContext& context, const Body& body) {
  const auto joined = ReadLeniently<ConnectionInfo>(body);
  context.OnServantConnected(body.sender(), joined.ip(), joined.info(),
                             static_cast<KelvoConnectionType>(joined.connection_type()),
                             /*self=*/false, /*master=*/false, joined.proto_ver(), joined.os_type(),
                             joined.os_version());
}

// A participant that bound a user id after it joined is named by that id in the notices about it,
// which also give the uuid under which it joined. A context that knows it by that uuid keeps to
// it, so that its host hears of the participant under the one name under which it arrived.
bool KnownByOrigin(KelvoInternalContext& context, const std::string& current_id,
                   const std::string& origin_uuid) {
  const ConnectionInfoManager& known = context.connection_info_manager();
  return !known.Contains(current_id) && known.Contains(origin_uuid);
}

void HandleMove(KelvoInternalContext& context, const Body& body) {
  const auto change = ReadLeniently<StudentConnChange>(body);
  const bool by_origin = KnownByOrigin(context, body.sender(), change.uuid());
  context.OnServantConnectionChanged(by_origin ? change.uuid() : body.sender(), change.ip(),
                                     static_cast<KelvoConnectionType>(change.connection_type()));
}

// Sends that still wait for the participant fail at once under either of its names.
void HandleDeparture(KelvoInternalContext& context, const Body& body) {
  const auto left = ReadLeniently<ConnectionInfo>(body);
  const bool by_origin = KnownByOrigin(context, body.sender(), left.uuid());
  const std::string& name = by_origin ? left.uuid() : body.sender();
  const std::string& alias = by_origin ? body.sender() : left.uuid();
  if (!alias.empty() && alias != name) {
    context.task_manager().UserExceptionNotify(alias, kErrorConnectionClosed);
  }
  context.OnServantDisConnected(name, left.has_status() ? left.status() : kErrorConnectionClosed);
}

void HandleSeed(KelvoInternalContext& context, const Body& body) {
  if (SelfUUIDNotify seed; ParseMessage(body.msg(), seed)) {
    context.set_sessionid_seed(seed.uuid());
  } else {
    KELVO_LOG(context.logger(), kLogError, "Bad SelfUUIDNotify");
  }
}

}  // namespace

void KelvoInternalContext::HandleCommonCmd(const CmdData& cmd) {
  if (cmd.header().op() != OpType::kRequest) return HandleCmdByModules(cmd);
  const Body& body = cmd.body();
  switch (cmd.header().cmd()) {
    case Cmd::kStudentConnected:
      return HandleJoin(*this, body);
    case Cmd::kStudentConnChange:
      return HandleMove(*this, body);
    case Cmd::kStudentDisconnected:
      return HandleDeparture(*this, body);
    case Cmd::kSessionIdSeed:
      return HandleSeed(*this, body);
    case Cmd::kCmdConfirm:
    case Cmd::kCmdV2Confirm:
      return OnSendConfirmed(body.sid(), body.sender(), body.error_code());
    case Cmd::kStreamExArrive:
      return OnCmdExArrive(body.sid(), body.sender(), body.msg().size());
    case Cmd::kCmdV2Arrive:
      return module_manager_.OnModuleCmdArrive(body);
    case Cmd::kStreamArrive:
      return module_manager_.OnModuleStreamArrive(body);
    default:
      return HandleCmdByModules(cmd);
  }
}

void KelvoInternalContext::ConfirmAndDeliver(const CmdData& cmd,
                                             const std::function<bool()>& confirm) {
  const Body& body = cmd.body();
  // The listeners are taken first: should a stop clear them meanwhile, those taken still hear it.
  // A session id that the host has heard lately may still be confirmed once they are gone.
  const std::vector<KelvoCallback*> listeners = application_listeners();
  if (listeners.empty() && listeners_cleared_ && !WasDeliveredLately(body.sid())) {
    KELVO_LOG(logger_, kLogWarning, "OnCmdArrive dropped while stopping, sid = {}, from = {}",
              body.sid(), body.sender());
    return;
  }
  if (!confirm()) {
    KELVO_LOG(logger_, kLogWarning, "OnCmdArrive ack failed, sid = {}, from = {}", body.sid(),
              body.sender());
    return;
  }
  Deliver(body.sid(), body.sender(), body.msg(), listeners);
}

void KelvoInternalContext::Deliver(int64_t sid, const std::string& from_uid, const std::string& cmd,
                                   const std::vector<KelvoCallback*>& listeners) {
  const auto len = static_cast<uint32_t>(cmd.size());
  if (len <= kMaxLoggedCommand) {
    KELVO_LOG(logger_, kLogInfo, "Before OnCmdArrive , sid = {}, fromuid = {}, cmd = {}", sid,
              from_uid, cmd);
  } else {
    KELVO_LOG(logger_, kLogInfo, "Before OnCmdArrive , sid = {}, fromuid = {}, cmd_len = {}", sid,
              from_uid, len);
  }
  if (IsRepeated(sid)) return;
  handled_sids_.Record(sid, monotonic_clock_());
  Raise(listeners, &KelvoCallback::OnCmdArrive, sid, from_uid.c_str(), cmd.data(), len);
  KELVO_LOG(logger_, kLogInfo, "After OnCmdArrive callback, sid = {}", sid);
  KELVO_LOG(logger_, kLogDetail, "After OnCmdArrive , sid = {}", sid);
}

bool KelvoInternalContext::WasDeliveredLately(int64_t sid) const {
  const auto age = handled_sids_.Age(sid, monotonic_clock_());
  return age && *age <= DuplicateFilter::kWindow;
}

bool KelvoInternalContext::IsRepeated(int64_t sid) {
  const auto age = handled_sids_.Age(sid, monotonic_clock_());
  if (!age) return false;
  const bool outdated = *age > DuplicateFilter::kWindow;
  KELVO_LOG(logger_, kLogWarning, "Ignore OnCmdArrive , sid = {}, neederase = {}, handled_ago = {}",
            sid, outdated, age->count());
  return !outdated;
}

// The application has no callback for this kind of command.
void KelvoInternalContext::OnCmdExArrive(int64_t sid, const std::string& from_uid,
                                         size_t len) const {
  KELVO_LOG(logger_, kLogInfo, "Before OnCmdArriveEx , sid = {}, fromuid = {}, cmd_len = {}", sid,
            from_uid, len);
  KELVO_LOG(logger_, kLogInfo, "No OnCmdArriveEx callback, sid = {}", sid);
  KELVO_LOG(logger_, kLogDetail, "After OnCmdArriveEx , sid = {}", sid);
}

void KelvoInternalContext::OnServantConnected(const std::string& uuid, const std::string& ip,
                                              const std::string& info, KelvoConnectionType type,
                                              bool self, bool master, int proto_ver, int os_type,
                                              int os_version) {
  KELVO_LOG(logger_, kLogInfo,
            "Before OnServantConnected , uuid = {}, ip = {}, type = {}, self = {}, master = {}, "
            "proto_ver = {}, os_type = {}, os_version = {}",
            uuid, ip, type, self, master, proto_ver, os_type, os_version);
  connection_info_manager_.Add(uuid, ip, info, type, self, master, proto_ver, os_type, os_version);
  UpdateServantConnectionExtraInfo(uuid);
  module_manager_.OnServantConnected(uuid, info, type, self, master);
  application().OnServantConnected(uuid.c_str(), info.c_str(), type, self, master);
  KELVO_LOG(logger_, kLogInfo, "After OnServantConnected callback");
  // Another master may hand out the seeds of the former one again.
  if (type_ == kKelvoContextServant && master) handled_sids_.Clear();
  KELVO_LOG(logger_, kLogDetail, "After OnServantConnected , uuid = {}, type = {}", uuid, type);
}

void KelvoInternalContext::OnServantConnectionChanged(const std::string& uuid,
                                                      const std::string& ip,
                                                      KelvoConnectionType type) {
  KELVO_LOG(logger_, kLogInfo,
            "Before OnServantConnChanged, uuid = {}, ip = {}, connection_type = {}", uuid, ip,
            type);
  if (!ip.empty()) {
    connection_info_manager_.SetConnectionIp(uuid, ip);
    RecordAdaptorThatReaches(uuid, ip);
  }
  if (connection_info_manager_.SetConnectionType(uuid, type)) {
    UpdateServantConnectionExtraInfo(uuid);
  }
  module_manager_.OnServantConnUpdated(uuid, type);
  application().OnServantConnUpdated(uuid.c_str(), type);
  KELVO_LOG(logger_, kLogInfo, "After OnServantConnChanged callback");
  KELVO_LOG(logger_, kLogInfo, "After Mods OnServantConnChanged, uuid = {}, connection_type = {}",
            uuid, type);
}

void KelvoInternalContext::RecordAdaptorThatReaches(const std::string& uuid,
                                                    const std::string& ip) {
  std::shared_ptr<NetAdaptor> last_match;
  for (const auto& adaptor : adaptors().Values()) {
    if (adaptor->alive() && adaptor->IsIpValid() &&
        SocketUtils::IsIpSameSegment(adaptor->ip(), ip, adaptor->mask())) {
      last_match = adaptor;
    }
  }
  connection_info_manager_.SetAdaptorInfo(uuid, last_match);
}

void KelvoInternalContext::OnServantDisConnected(const std::string& uuid, int reason) {
  KELVO_LOG(logger_, kLogInfo, "Before OnServantDisconnected , uuid = {}, reason = {}", uuid,
            reason);
  task_manager_.UserExceptionNotify(uuid, kErrorConnectionClosed);
  task_manager_.CheckPendingSendExceptions();
  module_manager_.OnServantDisconnected(uuid, reason);
  connection_info_manager_.Remove(uuid);
  callback_thread_.RunAfter(kDepartureDelay, [this, uuid, reason] {
    application().OnServantDisconnected(uuid.c_str(), reason);
    KELVO_LOG(logger_, kLogInfo, "After OnServantDisconnected callback");
  });
  KELVO_LOG(logger_, kLogDetail, "After OnServantDisconnected , uuid = {}, reason = {}", uuid,
            reason);
}

void KelvoInternalContext::OnAllServantsDisConnected(int reason) {
  for (const std::string& uuid : connection_info_manager_.Uuids()) {
    KELVO_LOG(logger_, kLogInfo, "Before OnServantDisconnected , uuid = {}, reason = {}", uuid,
              reason);
    task_manager_.UserExceptionNotify(uuid, kErrorConnectionClosed);
    module_manager_.OnServantDisconnected(uuid, reason);
    application().OnServantDisconnected(uuid.c_str(), reason);
    KELVO_LOG(logger_, kLogInfo, "After OnServantDisconnected callback");
  }
  task_manager_.CheckPendingSendExceptions();
  connection_info_manager_.Clear();
}

void KelvoInternalContext::OnTurnSuccess(const std::string& turn_id) {
  callback_thread_.SubmitRun([this, turn_id] {
    KELVO_LOG(logger_, kLogInfo, "Before OnTurnSuccess callback, turnid={}", turn_id);
    application().OnTurnSuccess(turn_id.c_str());
    KELVO_LOG(logger_, kLogInfo, "After OnTurnSuccess callback");
  });
}

void KelvoInternalContext::PostBroadCast(const BroadcastInfo& info) {
  callback_thread_.SubmitRun([this, info] { OnBroadCastReceived(info); });
}

}  // namespace kelvo::core
