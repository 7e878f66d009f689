#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "framework/common/task_send_callback.h"
#include "kelvo/zemba/logger.h"

namespace kelvo::core {

// One tracked send: who has answered, and whether it has ended. It ends when nobody is pending,
// when its deadline passes or when the sender says so; `ResetSend` and `AddReceiver` reopen it.
//
// `mutex_` guards the state and is never held while an event is raised. Events run on the thread
// that causes them, which in a context is the "callback" thread. Times are monotonic.
class TaskSendStatus {
 public:
  // How long after its registration a finished send can still be re-armed.
  static constexpr std::chrono::minutes kRetention{30};

  // `callback` is not owned and may be null, and `notify` may be empty. A send without
  // `need_check` neither expires nor takes noted failures. "" among the `receivers` is the teacher,
  // tracked under `teacher_id`.
  TaskSendStatus(int64_t sid, const std::set<std::string>& receivers, const std::string& teacher_id,
                 uint32_t timeout_s, TaskSendCallback* callback, SendNotify notify, bool need_check,
                 std::chrono::milliseconds now, LoggerPtr logger);

  int64_t GetSid() const { return sid_; }
  bool NeedCheck() const { return need_check_; }
  bool IsTotallyExpired(std::chrono::milliseconds now) const { return total_expire_ < now; }
  bool finished() const;

  // The error that the end of the send reports if a receiver has failed.
  void SetErrorCode(KelvoError error);

  void OnSendProgress(const std::map<std::string, int64_t>& progress, int64_t total);
  // The answer of one receiver. True when the send had finished before, or has now ended with no
  // failure.
  bool OnSendComplete(const std::string& uid);
  bool OnSendException(const std::string& uid, int error, const std::string& message);
  // Ends the send with the sender's own lists.
  void OnSendCompleteAll(const std::set<std::string>& receivers,
                         const std::set<std::string>& failed);

  // Tracks the teacher, if the send names it, under `id` from now on: the name under which the
  // answers of the master that the command goes to come.
  void NameTheTeacher(const std::string& id);

  // Fails every pending receiver with `error`.
  void Cancel(KelvoError error);
  // Notes the failure of a pending receiver, for `CheckPendingException` to deliver.
  void AddPendingException(const std::string& uid, KelvoError error);
  void CheckPendingException();

  // The periodic check. True when the send had finished, has expired or has ended with no failure.
  bool CheckExpire(std::chrono::milliseconds now);
  // Ends an open send in which nobody is pending. True when it did so and no receiver had failed.
  bool CheckSendCompleteAll();

 private:
  // A send is reopened only through its table, which must start to watch it again.
  friend class TaskManager;

  enum class ReceiverState : uint8_t { kSending = 1, kLateComplete, kFailed, kComplete };

  struct Receiver {
    ReceiverState state = ReceiverState::kSending;
    bool targeted = false;  // part of the current attempt
    bool pending = false;   // has not answered in the current attempt
    bool teacher = false;   // named by ""
  };

  // What the end of an attempt reports.
  struct Outcome {
    std::set<std::string> receivers;
    std::set<std::string> failed;
    int error = 0;
  };

  void AddReceiver(const std::string& uid);
  // Starts a new attempt with some of the former receivers, and "" as in the constructor. Those
  // that have already confirmed are confirmed again by the next periodic check.
  void ResetSend(const std::set<std::string>& receivers, const std::string& teacher_id,
                 uint32_t timeout_s, std::chrono::milliseconds now);

  // These need `mutex_`.
  void MoveTeacherTo(const std::string& id);
  void SetDeadline(uint32_t timeout_s, std::chrono::milliseconds now);
  void Target(Receiver& receiver);
  bool Settle(const std::string& uid, ReceiverState state);
  std::set<std::string> PendingIds() const;
  std::set<std::string> SettleAlreadyConfirmed();
  Outcome Finish();

  // These must run without `mutex_`.
  void RaiseComplete(const std::string& uid) const;
  void RaiseException(const std::string& uid, int error, const std::string& message) const;
  void RaiseCompleteAll(const Outcome& outcome) const;
  void RaiseExpiry(const std::set<std::string>& pending, const Outcome& outcome) const;

  const LoggerPtr logger_;
  const int64_t sid_;
  const std::chrono::milliseconds total_expire_;
  TaskSendCallback* const callback_;
  const SendNotify notify_;
  const bool need_check_;

  mutable std::mutex mutex_;
  // Everyone ever registered. One small node each, since finished sends are kept in great numbers.
  std::map<std::string, Receiver> receivers_;
  size_t pending_count_ = 0;
  std::map<std::string, KelvoError> pending_exceptions_;
  std::chrono::milliseconds deadline_{};
  int error_code_ = 0;
  bool finished_ = false;
};

}  // namespace kelvo::core
