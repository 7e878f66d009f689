#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/common/clock.h"
#include "framework/common/task_send_status.h"

namespace kelvo::core {

// The tracked sends of one context, by session id.
//
// A finished send stays for `TaskSendStatus::kRetention` so that it can be re-armed. There may be
// millions of those, so periodic work visits only the open sends and the head of an age queue.
//
// Any thread may call it. `mutex_` guards the tables and is taken before a status's own lock; no
// event is raised, and no host closure destroyed, while it is held.
class TaskManager {
 public:
  // `master_id` gives the id for which an empty receiver stands. The manager starts disabled.
  TaskManager(std::function<std::string()> master_id, MillisecondClock monotonic_clock);

  // Only while no other thread uses the manager.
  void set_logger(LoggerPtr logger) { logger_ = std::move(logger); }
  void enable(bool enabled);

  // Registers a send, or with `need_check` re-arms the one that has this id, which keeps its first
  // `callback` and `notify`. Returns 0, -7 while disabled, or -9 for a known id without
  // `need_check`.
  int AddSendCallback(int64_t sid, const std::set<std::string>& receivers,
                      TaskSendCallback* callback, SendNotify notify, uint32_t timeout_s,
                      bool need_check);
  // Adds a receiver to a send and reopens it. Returns 0, or -9 for an unknown id.
  int AddReceiver(int64_t sid, const std::string& uid);
  // Null for an unknown id.
  std::shared_ptr<TaskSendStatus> GetSendCallback(int64_t sid) const;
  // Forgets a send without reporting anything. False when it was not there, such as after
  // `ClearSendCallback` took it.
  bool RemoveSendCallback(int64_t sid);
  // Moves a send that has just ended to the finished ones at once, so that the periodic check
  // need not, and the open ones stay few.
  void RetireIfFinished(int64_t sid);
  // Fails every pending receiver of every send with `error`, and forgets them all.
  void ClearSendCallback(KelvoError error);

  // Notes in every send that `uid` has failed, for `CheckPendingSendExceptions` to deliver.
  void UserExceptionNotify(const std::string& uid, KelvoError error);
  void CheckPendingSendExceptions();
  // The periodic check as of `now`: expires sends and forgets the finished ones that are old
  // enough.
  void CheckStatus(std::chrono::milliseconds now);
  void CheckStatus() { CheckStatus(clock_()); }

  // The id under which a send to the empty receiver is tracked.
  std::string MasterReceiverId() const;
  // Tracks the empty receiver of `sid`, if it names that, under `MasterReceiverId` from now on. Its
  // sender calls this as it queues the command on the connection, since the master may have
  // changed since the send.
  void NameTheTeacher(int64_t sid);

 private:
  using StatusTable = std::map<int64_t, std::shared_ptr<TaskSendStatus>>;
  using StatusList = std::vector<std::shared_ptr<TaskSendStatus>>;

  struct Registration {
    std::chrono::milliseconds time;
    int64_t sid;
  };

  // The id that stands for the empty receiver of a new send, which this says.
  std::string TeacherId(int64_t sid) const;
  StatusList OpenSends() const;
  int Refuse(int64_t sid) const;
  void WarnIfNoTimeout(uint32_t timeout_s) const;
  // For sends that were forgotten because they were too old.
  void LogDropped(const StatusList& dropped) const;

  // These need `mutex_`. What leaves the tables is moved to `dropped`.
  bool IsNew(int64_t sid) const;
  std::shared_ptr<TaskSendStatus> Reopen(int64_t sid);
  void RetireFinished(std::chrono::milliseconds now, StatusList& dropped);
  void Retire(StatusTable::iterator send, std::chrono::milliseconds now, StatusList& dropped);
  void DropAged(std::chrono::milliseconds now, StatusList& dropped);
  void DropIfAged(int64_t sid, std::chrono::milliseconds now, StatusList& dropped);

  const std::function<std::string()> master_id_;
  const MillisecondClock clock_;
  LoggerPtr logger_;

  mutable std::mutex mutex_;
  // Written under `mutex_`, and also read without it to refuse a send before making it.
  std::atomic<bool> enabled_ = false;
  // A send is in one of the two. It moves to `finished_` when it ends, or else at the first check
  // after its end.
  StatusTable open_;
  StatusTable finished_;
  // Oldest first. An entry may outlive its send.
  std::deque<Registration> by_age_;
};

}  // namespace kelvo::core
