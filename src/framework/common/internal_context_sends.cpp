// How the shared context registers sends and brings their answers to them.
#include <algorithm>
#include <utility>

#include "common/header.h"
#include "framework/common/command_size.h"
#include "framework/common/internal_context.h"

namespace kelvo::core {

void KelvoInternalContext::set_sessionid_seed(int64_t seed) {
  KELVO_LOG(logger_, kLogInfo, "SessionID seed got, seed = {}", seed);
  session_ids_.set_seed(seed);
}

namespace {

bool IsTracked(Cmd cmd) {
  return cmd == Cmd::kCmdV1 || cmd == Cmd::kStreamEx || cmd == Cmd::kCmdV2;
}

}  // namespace

int KelvoInternalContext::TrackSend(int64_t sid, Cmd cmd, const std::set<std::string>& targets,
                                    int timeout_s, TaskSendCallback* callback, SendNotify notify) {
  if (!IsTracked(cmd)) return kErrorNone;
  if (callback == nullptr && cmd != Cmd::kCmdV2) callback = &default_send_callback_;
  return task_manager_.AddSendCallback(sid, targets, callback, std::move(notify),
                                       static_cast<uint32_t>(timeout_s), /*need_check=*/true);
}

int64_t KelvoInternalContext::RefuseTracked(int64_t sid, Cmd cmd) {
  if (IsTracked(cmd) && !task_manager_.RemoveSendCallback(sid)) return sid;
  return kErrorSendRefused;
}

size_t KelvoInternalContext::LargestCommand(const SendRequest& request) const {
  const bool master = type_ == kKelvoContextMaster;
  const std::string self = master ? master_id() : connection_info_manager_.uuid_self();
  const CommandFrame frame{.sid = request.sid,
                           .first_module_id = request.module_id,
                           .second_module_id = request.second_module_id};
  // The master's copy for each receiver names the sender and that receiver.
  size_t largest = LargestCommandText(frame, self, {}, kMaxBodySize);
  for (const std::string& receiver : PackageReceivers(request.targets)) {
    largest = std::min(largest, LargestCommandText(frame, self, {receiver}, kMaxBodySize));
  }
  // A servant's own package to the master lists them all.
  if (!master) {
    largest = std::min(largest, LargestCommandText(frame, "", request.targets, OwnPackageLimit()));
  }
  return largest;
}

bool KelvoInternalContext::CanCarry(const SendRequest& request, size_t text_size) const {
  // Ids fill no more than a few bytes of the rest of a package that is no more than half full, and
  // counting exactly costs a lookup of each receiver.
  const size_t surely_carried = OwnPackageLimit() / 2;
  size_t names = 0;
  for (const std::string& target : request.targets) names += target.size();
  if (text_size < surely_carried && names < surely_carried / 2) return true;
  return text_size <= LargestCommand(request);
}

// The teacher, named by "", is mostly the master itself, which sends itself no package.
std::set<std::string> KelvoInternalContext::PackageReceivers(
    const std::set<std::string>& targets) const {
  std::set<std::string> receivers = targets;
  receivers.erase("");
  return receivers;
}

size_t KelvoInternalContext::OwnPackageLimit() const { return kMaxBodySize; }

void KelvoInternalContext::OnSendProgress(int64_t sid,
                                          const std::map<std::string, int64_t>& progress,
                                          int64_t total) {
  callback_thread_.SubmitRun([this, sid, progress, total] {
    KELVO_LOG(logger_, kLogDetail, "Before OnSendProgress , sid = {}", sid);
    if (const auto send = task_manager_.GetSendCallback(sid)) send->OnSendProgress(progress, total);
    KELVO_LOG(logger_, kLogDetail, "After OnSendProgress , sid = {}", sid);
  });
}

void KelvoInternalContext::OnSendException(int64_t sid, const std::string& uid, int error,
                                           const std::string& message) {
  PostToSend(sid, [=](TaskSendStatus& send) { send.OnSendException(uid, error, message); });
}

void KelvoInternalContext::OnSendComplete(int64_t sid, const std::string& uid) {
  PostToSend(sid, [this, uid](TaskSendStatus& send) {
    send.OnSendComplete(uid);
    if (uid.empty()) {
      task_manager_.RemoveSendCallback(send.GetSid());
    } else {
      task_manager_.RetireIfFinished(send.GetSid());
    }
  });
}

void KelvoInternalContext::OnSendCompleteAll(int64_t sid, const std::set<std::string>& receivers,
                                             const std::set<std::string>& failed) {
  PostToSend(sid, [=](TaskSendStatus& send) { send.OnSendCompleteAll(receivers, failed); });
}

void KelvoInternalContext::SetSendCompleteError(int64_t sid, KelvoError error) {
  PostToSend(sid, [=](TaskSendStatus& send) { send.SetErrorCode(error); });
}

void KelvoInternalContext::CancelSend(int64_t sid, KelvoError error) {
  PostToSend(sid, [=](TaskSendStatus& send) { send.Cancel(error); });
}

void KelvoInternalContext::OnSendConfirmed(int64_t sid, const std::string& sender, int error) {
  // The master confirms a send to the empty id under that id, but it is tracked under the master's.
  const std::string uid = sender.empty() ? task_manager_.MasterReceiverId() : sender;
  if (error != kErrorNone) {
    OnSendException(sid, uid, error, "");
  } else {
    OnSendComplete(sid, uid);
  }
}

void KelvoInternalContext::PostToSend(int64_t sid, std::function<void(TaskSendStatus&)> event) {
  callback_thread_.SubmitRun([this, sid, event = std::move(event)] {
    if (const auto send = task_manager_.GetSendCallback(sid)) event(*send);
  });
}

}  // namespace kelvo::core
