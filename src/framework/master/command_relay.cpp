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

  CollectReceivers(cmd, &sender, Lookup::kFixedTeacherToo);
  for (const ReceiverList::Receiver& receiver : receivers_.receivers()) {
    const auto [error, answered] = Forward(from, copy, receiver);
    if (error == kErrorNone) {
      KELVO_LOG(logger_, kLogInfo, "Cmd {} relay success, sid = {}, sender = {}, target = {}",
                version, sid, sender, receiver.target());
      continue;
    }
    KELVO_LOG(logger_, kLogInfo,
              "Cmd {} relay failed, sid = {}, err = {}, sender = {}, target = {}", version, sid,
              error, sender, receiver.target());
    if (answered) continue;
    // Signed with the id as listed: a sender tracks the empty id, which named the teacher here,
    // under the master's id, and would pass over a failure signed with the teacher's.
    for (const ReceiverList::Name& name : receiver.names) {
      CmdData failure =
          Confirmation(v2 ? Cmd::kCmdV2Confirm : Cmd::kCmdConfirm, *name.listed, error);
      if (cmd.body().has_sid()) failure.body().set_sid(sid);
      from->SendMsg(failure);
    }
  }
  receivers_.Clear();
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

  CollectReceivers(cmd, &sender, Lookup::kById);
  for (const auto& [to, names] : receivers_.receivers()) {
    const std::string& target = *names.front().target;
    if (!to) {
      KELVO_LOG(logger, kLogInfo,
                "SendStream {} failed, not online,  sid = {}, sender = {}, target = {}", kind, sid,
                sender, target);
      continue;
    }
    if (acknowledged) {
      // Of which the sender hears nothing, so one that does not fit is only dropped.
      if (to->RoomFor(copy.body().msg().size()) == kErrorNone) to->SendMsg(copy);
    } else {
      to->SendMsgNoAck(copy);
    }
    KELVO_LOG(logger, kLogDetail, "SendStream {},  sid = {}, sender = {}, target = {}", kind, sid,
              sender, target);
  }
  receivers_.Clear();
}

void CommandRelay::onRelayMessageConfirm(const ParticipantPtr& from, CmdData& cmd) {
  const std::span<const std::string> ids = ConfirmingIds(*from, cmd.body().sender());
  CmdData& copy = TakePayload(cmd, Cmd::kCmdConfirm, from, copy_);
  const int64_t sid = cmd.body().sid();
  KELVO_LOG(logger_, kLogInfo, "CmdConfirm , sid = {}, sender = {}, targets_size = {}", sid,
            from->GetUUID(), cmd.body().targets_size());

  // A confirmation names the senders that it goes to as they are, with no teacher for "".
  CollectReceivers(cmd, nullptr, Lookup::kById);
  for (const auto& [to, names] : receivers_.receivers()) {
    const std::string& target = *names.front().target;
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
  receivers_.Clear();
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

  CollectReceivers(cmd, &sender, Lookup::kById);
  for (const ReceiverList::Receiver& receiver : receivers_.receivers()) {
    if (receiver.to) PassOn(copy, receiver, notify);
    KELVO_LOG(logger, kLogInfo, "SendOtherMessage {}{},  sid = {}, sender = {}, target = {}", code,
              receiver.to ? "" : " failed, not online", sid, sender, receiver.target());
  }
  receivers_.Clear();
}

void CommandRelay::PassOn(CmdData& copy, const ReceiverList::Receiver& receiver,
                          const SendNotify& notify) {
  AbstractReconnectableConnection::Completion done;
  if (notify) {
    std::vector<std::string> targets;
    for (const ReceiverList::Name& name : receiver.names) targets.push_back(*name.target);
    done = [notify, targets = std::move(targets)](KelvoError result) {
      for (const std::string& target : targets) {
        CallHost([&] { notify(target.c_str(), result); });
      }
    };
  }
  if (const KelvoError full = receiver.to->RoomFor(copy.body().msg().size()); full != kErrorNone) {
    if (done) done(full);
    return;
  }
  receiver.to->SendMsg(copy, std::move(done));
}

void CommandRelay::CollectReceivers(const CmdData& cmd, const std::string* sender, Lookup lookup) {
  bool teacher_read = false;
  // An empty name stands for the teacher, unless the teacher is the sender.
  const auto target = [&](const std::string& listed) -> const std::string& {
    if (!listed.empty() || sender == nullptr) return listed;
    if (!teacher_read) teacher_ = directory_.GetTeacher();
    teacher_read = true;
    return teacher_ == *sender ? listed : teacher_;
  };
  const auto find = [&](const std::string& id) {
    return lookup == Lookup::kFixedTeacherToo ? directory_.FindReceiver(id)
                                              : directory_.get_connection(id);
  };
  receivers_.Collect(cmd.body().targets(), target, find);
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
                                              const ReceiverList::Receiver& receiver) {
  const ParticipantPtr& to = receiver.to;
  if (!to) return {.error = kErrorTargetOffline};
  const bool v1 = copy.header().cmd() == Cmd::kCmdV1Arrive;
  if (!v1 && !Utils::IsSupportRelayMessageV2(to->proto_ver())) return {.error = kErrorUnsupported};
  if (const KelvoError full = to->RoomFor(copy.body().msg().size()); full != kErrorNone) {
    return {.error = full};
  }
  // The completion answers the sender, also for a copy that the queue refuses.
  if (const KelvoError refused = to->SendMsg(
          copy,
          v1 ? AnswerBacklogTo(from, copy, receiver)
             : ConfirmHopTo(from, copy, receiver, Cmd::kCmdV2Confirm, /*backlog_only=*/false));
      refused != kErrorNone) {
    return {.error = refused, .answered = v1 ? refused == kErrorBacklogFull : true};
  }

  const size_t bytes = copy.body().msg().size();
  if (directory_.IsTeacher(receiver.target())) {
    KelvoStats::instance()->UUidCmdFromC(from->GetOriginUUID(), bytes);
  } else {
    KelvoStats::instance()->UUidCmdFromS(to->GetOriginUUID(), bytes);
  }
  return {};
}

// For the master's own hop this runs on the "callback" thread, so it owns all that it uses. The
// sender hears under each name by which it listed the receiver.
AbstractReconnectableConnection::Completion CommandRelay::ConfirmHopTo(
    const ParticipantPtr& from, const CmdData& copy, const ReceiverList::Receiver& receiver,
    Cmd answer, bool backlog_only) const {
  std::vector<std::pair<std::string, std::string>> names;
  for (const ReceiverList::Name& name : receiver.names)
    names.emplace_back(*name.listed, *name.target);
  return [logger = logger_, weak_from = std::weak_ptr(from), sid = copy.body().sid(),
          sender = copy.body().sender(), names = std::move(names), answer,
          backlog_only](KelvoError result) {
    if (backlog_only && result != kErrorBacklogFull) return;
    const auto log = [&](const char* stage, const std::string& target) {
      KELVO_LOG(logger, kLogInfo, "Cmd V2 confirmed {}, sid = {}, sender = {}, target = {}", stage,
                sid, sender, target);
    };
    const ParticipantPtr origin = weak_from.lock();
    if (!origin) return log("failed, sender offline", names.front().second);
    for (const auto& [listed, target] : names) {
      log("begin", target);
      CmdData confirmation = Confirmation(answer, listed, result);
      confirmation.body().set_sid(sid);
      origin->SendMsg(confirmation);
      log("success", target);
    }
  };
}

// A receiver of the first version confirms for itself, and its leaving tells its senders the rest,
// so they hear from the master only of a copy that it gave up because the receiver kept too much.
// Every such copy carries this, at the master's full rate, so for a receiver listed once by its own
// id it keeps no more than the sender and the session id. Completions run only while the receiver's
// queue confirms or clears, so its id is still there.
AbstractReconnectableConnection::Completion CommandRelay::AnswerBacklogTo(
    const ParticipantPtr& from, const CmdData& copy, const ReceiverList::Receiver& receiver) const {
  const std::string& own_id = receiver.to->GetOriginUUID();
  if (receiver.names.size() != 1 || *receiver.names.front().listed != own_id) {
    return ConfirmHopTo(from, copy, receiver, Cmd::kCmdConfirm, /*backlog_only=*/true);
  }
  return [weak_from = std::weak_ptr(from), listed = &own_id,
          sid = copy.body().sid()](KelvoError result) {
    if (result != kErrorBacklogFull) return;
    const ParticipantPtr origin = weak_from.lock();
    if (!origin) return;
    CmdData confirmation = Confirmation(Cmd::kCmdConfirm, *listed, result);
    confirmation.body().set_sid(sid);
    origin->SendMsg(confirmation);
  };
}

LoggerPtr CommandRelay::ThrottledLogger() const {
  static constinit Throttle throttle(kFrequentLogInterval);
  return throttle.Allows() ? logger_ : nullptr;
}

}  // namespace kelvo::core
