#include "framework/master/command_relay.h"

#include <algorithm>
#include <utility>

#include "common/kelvo_stats.h"
#include "common/utils.h"
#include "framework/common/call_host.h"
#include "framework/master/throttle.h"

namespace kelvo::core {
namespace {

constexpr std::chrono::seconds kFrequentLogInterval{61};

// What the targets get: the payload and the session id, but none of the sender's numbers. The
// payload changes places with the one that `copy` held before, so that neither needs new room.
CmdData& TakePayload(CmdData& incoming, Cmd code, const ParticipantPtr& sender, CmdData& copy) {
  copy.Reuse(Header(incoming.header().op(), code));
  Body& from = incoming.body();
  Body& to = copy.body();
  sender->CopyUUIDTo(*to.mutable_sender());
  if (from.has_sid()) to.set_sid(from.sid());
  if (from.has_msg()) to.mutable_msg()->swap(*from.mutable_msg());
  return copy;
}

CmdData& TakeModulePayload(CmdData& incoming, Cmd code, const ParticipantPtr& sender,
                           CmdData& copy) {
  TakePayload(incoming, code, sender, copy);
  const Body& from = incoming.body();
  if (from.has_first_module_id()) copy.body().set_first_module_id(from.first_module_id());
  if (from.has_second_module_id()) copy.body().set_second_module_id(from.second_module_id());
  return copy;
}

CmdData Confirmation(Cmd code, const std::string& receiver, KelvoError result) {
  CmdData confirmation(OpType::kRequest, code);
  confirmation.body().set_sender(receiver);
  confirmation.body().set_error_code(result);
  return confirmation;
}

}  // namespace

CommandRelay::CommandRelay(const ParticipantDirectory& directory, LoggerPtr logger,
                           std::function<std::string()> master_id)
    : directory_(directory), logger_(std::move(logger)), master_id_(std::move(master_id)) {}

void CommandRelay::onRelayMessage(const ParticipantPtr& from, CmdData& cmd) {
  const bool v2 = cmd.header().cmd() == Cmd::kCmdV2;
  const char* version = v2 ? "V2" : "V1";
  CmdData& copy = TakeModulePayload(cmd, v2 ? Cmd::kCmdV2Arrive : Cmd::kCmdV1Arrive, from, copy_);
  const std::string& sender = copy.body().sender();
  const int64_t sid = cmd.body().sid();
  KELVO_LOG(logger_, kLogInfo, "Cmd {}, sid = {}, sender = {}, targets_size = {}", version, sid,
            sender, cmd.body().targets_size());

  std::string teacher;
  for (const std::string& listed : cmd.body().targets()) {
    const std::string& target = EffectiveTarget(listed, sender, teacher);
    const auto [error, answered] = Forward(from, copy, listed, target);
    if (error == kErrorNone) {
      KELVO_LOG(logger_, kLogInfo, "Cmd {} relay success, sid = {}, sender = {}, target = {}",
                version, sid, sender, target);
      continue;
    }
    KELVO_LOG(logger_, kLogInfo,
              "Cmd {} relay failed, sid = {}, err = {}, sender = {}, target = {}", version, sid,
              error, sender, target);
    if (answered) continue;
    // Signed with the id as listed: a sender tracks the empty id, which named the teacher here,
    // under the master's id, and would pass over a failure signed with the teacher's.
    CmdData failure = Confirmation(v2 ? Cmd::kCmdV2Confirm : Cmd::kCmdConfirm, listed, error);
    if (cmd.body().has_sid()) failure.body().set_sid(sid);
    from->SendMsg(failure);
  }
}

void CommandRelay::onRelayStream(const ParticipantPtr& from, CmdData& cmd) {
  const bool acknowledged = cmd.header().cmd() == Cmd::kStreamEx;
  const char* kind = acknowledged ? "EX" : "STREAM";
  CmdData& copy =
      TakeModulePayload(cmd, acknowledged ? Cmd::kStreamExArrive : Cmd::kStreamArrive, from, copy_);
  const std::string& sender = copy.body().sender();
  const int64_t sid = cmd.body().sid();
  const LoggerPtr logger = ThrottledLogger();
  KELVO_LOG(logger, kLogDetail, "SendStream {},  sid = {}, sender = {}, target_size = {}", kind,
            sid, sender, cmd.body().targets_size());

  std::string teacher;
  for (const std::string& listed : cmd.body().targets()) {
    const std::string& target = EffectiveTarget(listed, sender, teacher);
    const ParticipantPtr to = directory_.get_connection(target);
    if (!to) {
      KELVO_LOG(logger, kLogInfo,
                "SendStream {} failed, not online,  sid = {}, sender = {}, target = {}", kind, sid,
                sender, target);
      continue;
    }
    if (acknowledged) {
      to->SendMsg(copy);
    } else {
      to->SendMsgNoAck(copy);
    }
    KELVO_LOG(logger, kLogDetail, "SendStream {},  sid = {}, sender = {}, target = {}", kind, sid,
              sender, target);
  }
}

void CommandRelay::onRelayMessageConfirm(const ParticipantPtr& from, CmdData& cmd) {
  const std::span<const std::string> ids = ConfirmingIds(*from, cmd.body().sender());
  CmdData& copy = TakePayload(cmd, Cmd::kCmdConfirm, from, copy_);
  const int64_t sid = cmd.body().sid();
  KELVO_LOG(logger_, kLogInfo, "CmdConfirm , sid = {}, sender = {}, targets_size = {}", sid,
            from->GetUUID(), cmd.body().targets_size());

  for (const std::string& target : cmd.body().targets()) {
    const ParticipantPtr to = directory_.get_connection(target);
    if (!to) {
      KELVO_LOG(logger_, kLogInfo,
                "CmdConfirm relay failed, not online, sid = {}, sender = {}, target = {}", sid,
                from->GetUUID(), target);
      continue;
    }
    // A copy that the target's queue refuses, as one too large for a package, is dropped.
    KelvoError refused = kErrorNone;
    for (const std::string& id : ids) {
      copy.body().set_sender(id);
      if (const KelvoError result = to->SendMsg(copy); result != kErrorNone) refused = result;
    }
    if (refused != kErrorNone) {
      KELVO_LOG(logger_, kLogInfo,
                "CmdConfirm relay failed, err = {}, sid = {}, sender = {}, target = {}", refused,
                sid, from->GetUUID(), target);
    } else {
      KELVO_LOG(logger_, kLogInfo, "CmdConfirm relay success, sid = {}, sender = {}, target = {}",
                sid, from->GetUUID(), target);
    }
  }
}

void CommandRelay::onRelayOtherMessages(const ParticipantPtr& from, CmdData& cmd,
                                        const SendNotify& notify) {
  const Cmd code = cmd.header().cmd();
  CmdData& copy = TakeModulePayload(cmd, code, from, copy_);
  copy.body().clear_second_module_id();
  const std::string& sender = copy.body().sender();
  const int64_t sid = cmd.body().sid();
  const LoggerPtr logger = ThrottledLogger();
  KELVO_LOG(logger, kLogInfo, "SendOtherMessage {},  sid = {}, sender = {}, target_size = {}", code,
            sid, sender, cmd.body().targets_size());

  std::string teacher;
  for (const std::string& listed : cmd.body().targets()) {
    const std::string& target = EffectiveTarget(listed, sender, teacher);
    const ParticipantPtr to = directory_.get_connection(target);
    if (to && notify) {
      to->SendMsg(copy, [notify, target](KelvoError result) {
        CallHost([&] { notify(target.c_str(), result); });
      });
    } else if (to) {
      to->SendMsg(copy);
    }
    KELVO_LOG(logger, kLogInfo, "SendOtherMessage {}{},  sid = {}, sender = {}, target = {}", code,
              to ? "" : " failed, not online", sid, sender, target);
  }
}

const std::string& CommandRelay::EffectiveTarget(const std::string& listed,
                                                 const std::string& sender,
                                                 std::string& teacher) const {
  if (!listed.empty()) return listed;
  teacher = directory_.GetTeacher();
  return teacher == sender ? listed : teacher;
}

// A receiver cannot tell by which id it was addressed: a servant signs with its origin uuid, the
// one id that its copy names, and the master with its current id. Its sender may have used either,
// or, for the teacher, the empty id, which senders track under the master's id. So the sender hears
// under each of them, and passes over the ids that it did not address.
std::span<const std::string> CommandRelay::ConfirmingIds(
    const AbstractReconnectableConnection& from, const std::string& signature) {
  const std::string& uuid = from.GetOriginUUID();
  from.CopyUUIDTo(current_id_);
  // A receiver may sign with either of its own ids, but with no other.
  confirming_ids_.Clear();
  confirming_ids_.Add(signature == uuid ? uuid : current_id_);
  confirming_ids_.Add(uuid);
  confirming_ids_.Add(current_id_);
  if (directory_.IsTeacher(current_id_)) confirming_ids_.Add(master_id_());
  return confirming_ids_.ids();
}

void CommandRelay::IdList::Add(const std::string& id) {
  if (std::ranges::find(ids(), id) != ids().end()) return;
  ids_[size_++] = id;  // Never more than the room: the ids are distinct.
}

CommandRelay::Forwarded CommandRelay::Forward(const ParticipantPtr& from, CmdData& copy,
                                              const std::string& listed,
                                              const std::string& target) {
  const ParticipantPtr to = directory_.FindReceiver(target);
  if (!to) return {.error = kErrorTargetOffline};
  if (copy.header().cmd() == Cmd::kCmdV1Arrive) {
    // Only the receiver's queue can tell: the copy takes on its uuid and its key there.
    if (const KelvoError refused = to->SendMsg(copy); refused != kErrorNone) {
      return {.error = refused};
    }
  } else if (Utils::IsSupportRelayMessageV2(to->proto_ver())) {
    // The completion answers the sender, also for a copy that the queue refuses.
    if (const KelvoError refused = to->SendMsg(copy, ConfirmHopTo(from, copy, listed, target));
        refused != kErrorNone) {
      return {.error = refused, .answered = true};
    }
  } else {
    return {.error = kErrorUnsupported};
  }

  const size_t bytes = copy.body().msg().size();
  if (directory_.IsTeacher(target)) {
    KelvoStats::instance()->UUidCmdFromC(from->GetOriginUUID(), bytes);
  } else {
    KelvoStats::instance()->UUidCmdFromS(to->GetOriginUUID(), bytes);
  }
  return {};
}

// For the master's own hop this runs on the "callback" thread, so it owns all that it uses.
AbstractReconnectableConnection::Completion CommandRelay::ConfirmHopTo(
    const ParticipantPtr& from, const CmdData& copy, const std::string& listed,
    const std::string& target) const {
  return [logger = logger_, weak_from = std::weak_ptr(from), sid = copy.body().sid(),
          sender = copy.body().sender(), listed, target](KelvoError result) {
    const auto log = [&](const char* stage) {
      KELVO_LOG(logger, kLogInfo, "Cmd V2 confirmed {}, sid = {}, sender = {}, target = {}", stage,
                sid, sender, target);
    };
    const ParticipantPtr origin = weak_from.lock();
    if (!origin) return log("failed, sender offline");
    log("begin");
    CmdData confirmation = Confirmation(Cmd::kCmdV2Confirm, listed, result);
    confirmation.body().set_sid(sid);
    origin->SendMsg(confirmation);
    log("success");
  };
}

LoggerPtr CommandRelay::ThrottledLogger() const {
  static constinit Throttle throttle(kFrequentLogInterval);
  return throttle.Allows() ? logger_ : nullptr;
}

}  // namespace kelvo::core
