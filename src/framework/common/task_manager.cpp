#include "framework/common/task_manager.h"

#include <utility>

namespace kelvo::core {
namespace {

// Stands for the master until its id is known.
constexpr char kDefaultMasterId[] = "teacher";

}  // namespace

using std::chrono::milliseconds;

TaskManager::TaskManager(std::function<std::string()> master_id, MillisecondClock monotonic_clock)
    : master_id_(std::move(master_id)), clock_(std::move(monotonic_clock)) {}

void TaskManager::enable(bool enabled) {
  const std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

int TaskManager::AddSendCallback(int64_t sid, const std::set<std::string>& receivers,
                                 TaskSendCallback* callback, SendNotify notify, uint32_t timeout_s,
                                 bool need_check) {
  // The host's thread registers every send, while the "callback" thread looks one up for every
  // answer, so the new send is made before locking. So is the master id, which has a lock of its
  // own.
  if (!enabled_) return Refuse(sid);
  const std::string teacher_id = receivers.contains("") ? TeacherId(sid) : "";
  const milliseconds now = clock_();
  // The table's node too, since waiting for the allocator under the lock would hold up the other.
  StatusTable made;
  made.emplace(sid,
               std::make_shared<TaskSendStatus>(sid, receivers, teacher_id, timeout_s, callback,
                                                std::move(notify), need_check, now, logger_));
  StatusTable::node_type status = made.extract(made.begin());
  const std::lock_guard lock(mutex_);
  if (!enabled_) return Refuse(sid);
  if (IsNew(sid)) {
    WarnIfNoTimeout(timeout_s);
    // Ids mostly grow, so the new send mostly goes to the end.
    open_.insert(open_.end(), std::move(status));
    by_age_.push_back({now, sid});
    return kErrorNone;
  }
  if (!need_check) return kErrorInvalidSessionId;
  KELVO_LOG(logger_, kLogWarning, "ResetSend , sid = {}, timeout = {}", sid, timeout_s);
  WarnIfNoTimeout(timeout_s);
  Reopen(sid)->ResetSend(receivers, teacher_id, timeout_s, now);
  return kErrorNone;
}

// Said here rather than by the status, which may be made in vain.
void TaskManager::WarnIfNoTimeout(uint32_t timeout_s) const {
  if (timeout_s != 0) return;
  KELVO_LOG(logger_, kLogWarning, "TaskSendStatus timeout invalid , timeout = {}", timeout_s);
}

int TaskManager::Refuse(int64_t sid) const {
  KELVO_LOG(logger_, kLogInfo, "AddSendCallback failed, not start, sid = {}", sid);
  return kErrorNotStarted;
}

int TaskManager::AddReceiver(int64_t sid, const std::string& uid) {
  const std::lock_guard lock(mutex_);
  const auto status = Reopen(sid);
  if (!status) return kErrorInvalidSessionId;
  status->AddReceiver(uid);
  return kErrorNone;
}

std::shared_ptr<TaskSendStatus> TaskManager::GetSendCallback(int64_t sid) const {
  const std::lock_guard lock(mutex_);
  for (const StatusTable* table : {&open_, &finished_}) {
    if (const auto found = table->find(sid); found != table->end()) return found->second;
  }
  return nullptr;
}

bool TaskManager::RemoveSendCallback(int64_t sid) {
  KELVO_LOG(logger_, kLogInfo, "RemoveSendCallback sid = {}", sid);
  StatusTable::node_type dropped;
  const std::lock_guard lock(mutex_);
  dropped = open_.contains(sid) ? open_.extract(sid) : finished_.extract(sid);
  return !dropped.empty();
}

void TaskManager::RetireIfFinished(int64_t sid) {
  const milliseconds now = clock_();
  const std::lock_guard lock(mutex_);
  const auto found = open_.find(sid);
  if (found == open_.end() || !found->second->finished()) return;
  // One that has outlived its retention is left to the periodic check, which alone lets a send go
  // for its age, and says so.
  if (found->second->NeedCheck() && found->second->IsTotallyExpired(now)) return;
  finished_.insert(finished_.end(), open_.extract(found));
}

void TaskManager::ClearSendCallback(KelvoError error) {
  KELVO_LOG(logger_, kLogInfo, "Begin ClearSendCallback , error_code = {}", error);
  std::unique_lock lock(mutex_);
  const StatusTable open = std::exchange(open_, {});
  const StatusTable finished = std::exchange(finished_, {});
  by_age_.clear();
  lock.unlock();
  for (const auto& [sid, status] : open) status->Cancel(error);
  KELVO_LOG(logger_, kLogInfo, "After ClearSendCallback , error_code = {}", error);
}

void TaskManager::UserExceptionNotify(const std::string& uid, KelvoError error) {
  for (const auto& status : OpenSends()) status->AddPendingException(uid, error);
}

void TaskManager::CheckPendingSendExceptions() {
  for (const auto& status : OpenSends()) status->CheckPendingException();
}

void TaskManager::CheckStatus(milliseconds now) {
  for (const auto& status : OpenSends()) {
    if (status->NeedCheck()) status->CheckExpire(now);
  }
  CheckPendingSendExceptions();

  StatusList dropped;
  std::unique_lock lock(mutex_);
  RetireFinished(now, dropped);
  DropAged(now, dropped);
  lock.unlock();
  LogDropped(dropped);
}

void TaskManager::LogDropped(const StatusList& dropped) const {
  for (const auto& status : dropped) {
    KELVO_LOG(logger_, kLogWarning, "SendTaskExpired , sid = {}", status->GetSid());
    KELVO_LOG(logger_, kLogInfo, "RemoveSendCallback sid = {}", status->GetSid());
  }
}

std::string TaskManager::MasterReceiverId() const {
  const std::string master_id = master_id_();
  return master_id.empty() ? kDefaultMasterId : master_id;
}

void TaskManager::NameTheTeacher(int64_t sid) {
  if (const auto status = GetSendCallback(sid)) status->NameTheTeacher(MasterReceiverId());
}

std::string TaskManager::TeacherId(int64_t sid) const {
  const std::string master_id = MasterReceiverId();
  if (master_id == kDefaultMasterId) {
    KELVO_LOG(logger_, kLogInfo,
              "AddSendCallback reset target to default masterid(\"teacher\"), sid = {} , "
              "masterid = \"teacher\"",
              sid);
  } else {
    KELVO_LOG(logger_, kLogInfo,
              "AddSendCallback reset target to masterid, sid = {} , masterid = {}", sid, master_id);
  }
  return master_id;
}

TaskManager::StatusList TaskManager::OpenSends() const {
  const std::lock_guard lock(mutex_);
  StatusList sends;
  sends.reserve(open_.size());
  for (const auto& [sid, status] : open_) sends.push_back(status);
  return sends;
}

bool TaskManager::IsNew(int64_t sid) const {
  const auto above = [sid](const StatusTable& table) {
    return table.empty() || table.rbegin()->first < sid;
  };
  if (above(open_) && above(finished_)) return true;
  return !open_.contains(sid) && !finished_.contains(sid);
}

std::shared_ptr<TaskSendStatus> TaskManager::Reopen(int64_t sid) {
  open_.insert(finished_.extract(sid));
  const auto found = open_.find(sid);
  return found == open_.end() ? nullptr : found->second;
}

void TaskManager::RetireFinished(milliseconds now, StatusList& dropped) {
  for (auto next = open_.begin(); next != open_.end();) {
    const auto send = next++;
    if (send->second->finished()) Retire(send, now, dropped);
  }
}

void TaskManager::Retire(StatusTable::iterator send, milliseconds now, StatusList& dropped) {
  const int64_t sid = send->first;
  // The finished ones have the older ids, mostly.
  finished_.insert(finished_.end(), open_.extract(send));
  // A send that stayed open for the whole retention has left the age queue already.
  DropIfAged(sid, now, dropped);
}

void TaskManager::DropAged(milliseconds now, StatusList& dropped) {
  while (!by_age_.empty() && now - by_age_.front().time > TaskSendStatus::kRetention) {
    DropIfAged(by_age_.front().sid, now, dropped);
    by_age_.pop_front();
  }
}

void TaskManager::DropIfAged(int64_t sid, milliseconds now, StatusList& dropped) {
  const auto found = finished_.find(sid);
  if (found == finished_.end()) return;
  if (!found->second->NeedCheck() || !found->second->IsTotallyExpired(now)) return;
  dropped.push_back(std::move(found->second));
  finished_.erase(found);
}

}  // namespace kelvo::core
