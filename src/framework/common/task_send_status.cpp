#include "framework/common/task_send_status.h"

#include <algorithm>
#include <utility>

#include "framework/common/call_host.h"

namespace kelvo::core {

using std::chrono::milliseconds;

TaskSendStatus::TaskSendStatus(int64_t sid, const std::set<std::string>& receivers,
                               const std::string& teacher_id, uint32_t timeout_s,
                               TaskSendCallback* callback, SendNotify notify, bool need_check,
                               milliseconds now, LoggerPtr logger)
    : logger_(std::move(logger)),
      sid_(sid),
      total_expire_(now + kRetention),
      callback_(callback),
      notify_(std::move(notify)),
      need_check_(need_check) {
  for (const std::string& uid : receivers) {
    if (!uid.empty()) {
      Target(receivers_[uid]);
      continue;
    }
    Receiver& teacher = receivers_[teacher_id];
    teacher.teacher = true;
    Target(teacher);
  }
  SetDeadline(timeout_s, now);
}

bool TaskSendStatus::finished() const {
  const std::lock_guard lock(mutex_);
  return finished_;
}

void TaskSendStatus::SetErrorCode(KelvoError error) {
  const std::lock_guard lock(mutex_);
  error_code_ = error;
}

void TaskSendStatus::OnSendProgress(const std::map<std::string, int64_t>& progress, int64_t total) {
  if (finished()) {
    KELVO_LOG(logger_, kLogDetail, "OnTaskSendProgress ignore, already finished, sid = {}", sid_);
  } else if (callback_ != nullptr) {
    callback_->OnTaskSendProgress(sid_, progress, total);
  }
}

bool TaskSendStatus::OnSendComplete(const std::string& uid) {
  std::unique_lock lock(mutex_);
  if (finished_) {
    const auto late = receivers_.find(uid);
    if (late != receivers_.end()) late->second.state = ReceiverState::kLateComplete;
    KELVO_LOG(logger_, kLogDetail, "OnSendComplete ignore, already finished, sid = {}, uid = {}",
              sid_, uid);
    return true;
  }
  if (!Settle(uid, ReceiverState::kComplete)) {
    KELVO_LOG(logger_, kLogDetail, "OnSendComplete ignore, already completed, sid = {}, uid = {}",
              sid_, uid);
    return false;
  }
  lock.unlock();

  KELVO_LOG(logger_, kLogInfo, "Before OnSendComplete, sid = {}, uid = {}", sid_, uid);
  RaiseComplete(uid);
  KELVO_LOG(logger_, kLogInfo, "After OnSendComplete, sid = {}, uid = {}", sid_, uid);
  return CheckSendCompleteAll();
}

bool TaskSendStatus::OnSendException(const std::string& uid, int error,
                                     const std::string& message) {
  std::unique_lock lock(mutex_);
  if (finished_) {
    KELVO_LOG(logger_, kLogDetail,
              "OnSendException ignore, already finished, sid = {}, uid = {}, error_code = {}", sid_,
              uid, error);
    return true;
  }
  if (!Settle(uid, ReceiverState::kFailed)) {
    KELVO_LOG(logger_, kLogDetail,
              "OnSendException ignore, uid already completed, sid = {}, uid = {}, error_code = {}",
              sid_, uid, error);
    return false;
  }
  lock.unlock();

  KELVO_LOG(logger_, kLogInfo, "Before OnSendException, sid = {}, uid = {}, error_code = {}", sid_,
            uid, error);
  RaiseException(uid, error, message);
  KELVO_LOG(logger_, kLogInfo, "After OnSendException, sid = {}, uid = {}, error_code = {}", sid_,
            uid, error);
  return CheckSendCompleteAll();
}

void TaskSendStatus::OnSendCompleteAll(const std::set<std::string>& receivers,
                                       const std::set<std::string>& failed) {
  std::unique_lock lock(mutex_);
  if (std::exchange(finished_, true)) {
    KELVO_LOG(logger_, kLogDetail, "OnSendCompleteAll ignore, already finished, sid = {}", sid_);
    return;
  }
  if (failed.empty()) error_code_ = kErrorNone;
  const Outcome outcome{receivers, failed, error_code_};
  lock.unlock();
  RaiseCompleteAll(outcome);
}

void TaskSendStatus::NameTheTeacher(const std::string& id) {
  const std::lock_guard lock(mutex_);
  MoveTeacherTo(id);
}

void TaskSendStatus::MoveTeacherTo(const std::string& id) {
  const auto teacher =
      std::ranges::find_if(receivers_, [](const auto& entry) { return entry.second.teacher; });
  if (teacher == receivers_.end() || teacher->first == id) return;
  KELVO_LOG(logger_, kLogInfo, "Teacher renamed , sid = {}, {} -> {}", sid_, teacher->first, id);
  auto moved = receivers_.extract(teacher);
  moved.key() = id;
  const auto placed = receivers_.insert(std::move(moved));
  if (placed.inserted) return;
  // The send names the master by its id too, and one answer settles both.
  Receiver& kept = placed.position->second;
  const Receiver& named_by_teacher = placed.node.mapped();
  if (!kept.targeted) {
    kept = named_by_teacher;
    return;
  }
  if (named_by_teacher.pending) --pending_count_;
  kept.teacher = true;
}

void TaskSendStatus::Cancel(KelvoError error) {
  std::unique_lock lock(mutex_);
  const std::set<std::string> pending = PendingIds();
  lock.unlock();
  for (const std::string& uid : pending) AddPendingException(uid, error);
  CheckPendingException();
  // A send to nobody has no failure that would end it.
  CheckSendCompleteAll();
}

void TaskSendStatus::AddPendingException(const std::string& uid, KelvoError error) {
  const std::lock_guard lock(mutex_);
  const auto receiver = receivers_.find(uid);
  if (!need_check_ || receiver == receivers_.end() || !receiver->second.pending) return;
  KELVO_LOG(logger_, kLogWarning, "AddPendingException ,sid = {}, id = {}, error_code = {}", sid_,
            uid, error);
  pending_exceptions_[uid] = error;
}

void TaskSendStatus::CheckPendingException() {
  std::unique_lock lock(mutex_);
  const auto noted = std::exchange(pending_exceptions_, {});
  lock.unlock();
  for (const auto& [uid, error] : noted) OnSendException(uid, error, "");
}

bool TaskSendStatus::CheckExpire(milliseconds now) {
  std::unique_lock lock(mutex_);
  if (finished_) return true;
  if (now > deadline_) {
    const std::set<std::string> pending = PendingIds();
    const Outcome outcome = Finish();
    lock.unlock();
    RaiseExpiry(pending, outcome);
    return true;
  }
  const std::set<std::string> confirmed = SettleAlreadyConfirmed();
  lock.unlock();
  for (const std::string& uid : confirmed) RaiseComplete(uid);
  return CheckSendCompleteAll();
}

bool TaskSendStatus::CheckSendCompleteAll() {
  std::unique_lock lock(mutex_);
  // A listener of the event before this call may have ended the send already.
  if (finished_ || pending_count_ > 0) return false;
  const Outcome outcome = Finish();
  lock.unlock();
  RaiseCompleteAll(outcome);
  return outcome.failed.empty();
}

void TaskSendStatus::AddReceiver(const std::string& uid) {
  KELVO_LOG(logger_, kLogInfo, "AddReceiver , sid = {}, id = {}", sid_, uid);
  const std::lock_guard lock(mutex_);
  Receiver& receiver = receivers_[uid];
  receiver.state = ReceiverState::kSending;
  Target(receiver);
  finished_ = false;
}

void TaskSendStatus::ResetSend(const std::set<std::string>& receivers,
                               const std::string& teacher_id, uint32_t timeout_s,
                               milliseconds now) {
  const std::lock_guard lock(mutex_);
  SetDeadline(timeout_s, now);
  finished_ = false;
  error_code_ = kErrorNone;
  pending_count_ = 0;
  for (auto& [uid, receiver] : receivers_) {
    receiver = {.state = receiver.state, .teacher = receiver.teacher};
  }
  // The teacher of the former attempt may have had another master.
  if (receivers.contains("")) MoveTeacherTo(teacher_id);
  for (const std::string& listed : receivers) {
    const std::string& uid = listed.empty() ? teacher_id : listed;
    if (const auto known = receivers_.find(uid); known != receivers_.end()) {
      known->second.teacher = known->second.teacher || listed.empty();
      Target(known->second);
    } else {
      KELVO_LOG(logger_, kLogWarning, "ResetSend failed, not in pre targets, sid = {}, uid = {}",
                sid_, uid);
    }
  }
}

void TaskSendStatus::SetDeadline(uint32_t timeout_s, milliseconds now) {
  // A timeout of 0 grants as long again as the clock has run.
  deadline_ = now + (timeout_s == 0 ? now : std::chrono::seconds(timeout_s));
}

void TaskSendStatus::Target(Receiver& receiver) {
  receiver.targeted = true;
  if (!std::exchange(receiver.pending, true)) ++pending_count_;
}

bool TaskSendStatus::Settle(const std::string& uid, ReceiverState state) {
  const auto found = receivers_.find(uid);
  if (found == receivers_.end() || !found->second.pending) return false;
  found->second.state = state;
  found->second.pending = false;
  --pending_count_;
  return true;
}

std::set<std::string> TaskSendStatus::PendingIds() const {
  std::set<std::string> ids;
  for (const auto& [uid, receiver] : receivers_) {
    if (receiver.pending) ids.insert(uid);
  }
  return ids;
}

std::set<std::string> TaskSendStatus::SettleAlreadyConfirmed() {
  std::set<std::string> ids;
  for (const auto& [uid, receiver] : receivers_) {
    const bool confirmed = receiver.state == ReceiverState::kComplete ||
                           receiver.state == ReceiverState::kLateComplete;
    if (confirmed && Settle(uid, receiver.state)) ids.insert(uid);
  }
  return ids;
}

TaskSendStatus::Outcome TaskSendStatus::Finish() {
  finished_ = true;
  Outcome outcome;
  for (const auto& [uid, receiver] : receivers_) {
    if (!receiver.targeted) continue;
    outcome.receivers.insert(uid);
    if (receiver.state != ReceiverState::kComplete) outcome.failed.insert(uid);
  }
  if (outcome.failed.empty()) error_code_ = kErrorNone;
  outcome.error = error_code_;
  return outcome;
}

void TaskSendStatus::RaiseComplete(const std::string& uid) const {
  if (notify_) CallHost([&] { notify_(uid.c_str(), kErrorNone); });
  if (callback_ != nullptr) callback_->OnTaskSendComplete(sid_, uid);
}

void TaskSendStatus::RaiseException(const std::string& uid, int error,
                                    const std::string& message) const {
  if (notify_) CallHost([&] { notify_(uid.c_str(), static_cast<KelvoError>(error)); });
  if (callback_ != nullptr) callback_->OnTaskSendException(sid_, uid, error, message);
}

void TaskSendStatus::RaiseCompleteAll(const Outcome& outcome) const {
  const auto& [receivers, failed, error] = outcome;
  KELVO_LOG(logger_, kLogInfo,
            "Before OnSendCompleteAll, sid = {}, fail/total = {}/{}, error_code = {}", sid_,
            failed.size(), receivers.size(), error);
  if (callback_ != nullptr) callback_->OnTaskSendCompleteAll(sid_, receivers, failed, error);
  KELVO_LOG(logger_, kLogInfo,
            "After OnSendCompleteAll, sid = {}, fail/total = {}/{}, error_code = {}", sid_,
            failed.size(), receivers.size(), error);
}

void TaskSendStatus::RaiseExpiry(const std::set<std::string>& pending,
                                 const Outcome& outcome) const {
  KELVO_LOG(logger_, kLogWarning, "Before SendTaskExpired callback, sid = {}", sid_);
  for (const std::string& uid : pending) RaiseException(uid, kErrorTimeout, "");
  if (callback_ != nullptr) {
    callback_->OnTaskSendCompleteAll(sid_, outcome.receivers, outcome.failed, kErrorTimeout);
  }
  KELVO_LOG(logger_, kLogWarning, "After SendTaskExpired callback, sid = {}", sid_);
}

}  // namespace kelvo::core
