#include "kelvo/zemba/executor.h"

#include <atomic>
#include <climits>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "zemba/condition.h"
#include "zemba/held_wakes.h"
#include "zemba/thread_owner.h"
#include "zemba/timer_queue.h"
#include "zemba/zemba_log.h"

namespace zemba {
namespace {

// The hold of this thread, and the wake-up that it owes.
struct HeldWakesState {
  int depth = 0;
  const FixedThreadPoolExecutor* executor = nullptr;
  size_t owed = 0;
  // Only the executor can reach its workers, so each held task leaves this behind.
  void (*wake)(const FixedThreadPoolExecutor& executor, size_t tasks) = nullptr;
};

thread_local HeldWakesState held_wakes;

}  // namespace

HeldWakes::HeldWakes(const FixedThreadPoolExecutor& executor) {
  if (held_wakes.depth++ == 0) held_wakes.executor = &executor;
}

HeldWakes::~HeldWakes() {
  if (--held_wakes.depth > 0) return;
  const size_t owed = std::exchange(held_wakes.owed, 0);
  if (owed > 0) held_wakes.wake(*held_wakes.executor, owed);
  held_wakes.executor = nullptr;
}

// `mutex_` guards every member but the timers, which have a lock of their own that is taken second.
class FixedThreadPoolExecutor::Pool {
 public:
  struct Hooks {
    ThreadHook thread_begin, thread_end, before_join, after_join;
    TaskHook task_begin, task_end;
  };

  explicit Pool(bool verbose) : verbose_(verbose) {}

  void set_name(const std::string& name) {
    std::lock_guard lock(mutex_);
    name_ = name;
  }

  std::string name() const {
    std::lock_guard lock(mutex_);
    return name_;
  }

  bool alive() const { return state_ == State::kRunning; }
  bool IsOwnThread() const { return current_ == this; }

  size_t task_size() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

  bool Start(size_t threads) {
    Task former_before_stop;
    TimerQueue former_timers;
    std::unique_lock lock(mutex_);
    if (state_ != State::kIdle) return false;
    former_before_stop.swap(before_stop_);
    former_timers.TakeFrom(timers_);
    next_task_ = 1;
    state_ = State::kRunning;
    try {
      workers_.reserve(threads);
      for (size_t i = 0; i < threads; ++i) {
        workers_.push_back(ThreadOwner::StartThread([this, i] { Work(i); }));
      }
    } catch (const std::system_error&) {
      lock.unlock();
      Stop(false);
      return false;
    }
    return true;
  }

  bool Stop(bool drain) {
    std::unique_lock lock(mutex_);
    if (!alive() || IsOwnThread()) return false;
    drain_ = drain;
    state_ = State::kStopping;
    std::vector<std::thread> workers = std::exchange(workers_, {});
    const std::shared_ptr<const Hooks> hooks = hooks_;
    WakeAll();
    lock.unlock();

    for (size_t i = 0; i < workers.size(); ++i) {
      LogThread("OnThreadBeforeJoin, thread name = ", i);
      if (hooks->before_join) hooks->before_join(i);
      workers[i].join();
      if (hooks->after_join) hooks->after_join(i);
      LogThread("OnThreadAfterJoin, thread name = ", i);
    }
    lock.lock();
    state_ = State::kIdle;
    return true;
  }

  void Wait(int ms) {
    std::unique_lock lock(mutex_);
    const uint64_t seen = changes_;
    changed_.wait_until(lock, Condition::GetTs(ms), [&] { return changes_ != seen; });
  }

  // A held task leaves the waking to the hold.
  int Submit(Task&& task, bool held) {
    std::unique_lock lock(mutex_);
    if (!alive()) return kRefused;
    const uint64_t index = next_task_++;
    tasks_.push_back({std::move(task), index});
    // A worker that woke to a held lock would only go to sleep again.
    lock.unlock();
    if (!held) work_.notify_one();
    // Callers read a negative result as a refusal, so the number wraps within the positive ones.
    return static_cast<int>((index - 1) % INT_MAX) + 1;
  }

  // The wake-up that a hold owes for `tasks` that it queued.
  void Wake(size_t tasks) {
    if (tasks == 1) {
      work_.notify_one();
    } else {
      work_.notify_all();
    }
  }

  bool AddTimer(TimeoutFun&& fun, int first_delay_ms) {
    std::lock_guard lock(mutex_);
    if (!alive()) return false;
    timers_.AddTimeoutFun(std::move(fun), first_delay_ms);
    WakeAll();
    return true;
  }

  bool ClearTimers() {
    timers_.Clear();
    std::lock_guard lock(mutex_);
    WakeAll();
    return alive();
  }

  void set_before_stop(Task& task) {
    std::lock_guard lock(mutex_);
    before_stop_.swap(task);
  }

  // Workers keep the set of hooks that they took, so a change makes a new set.
  template <typename Hook>
  void SetHook(Hook Hooks::*slot, Hook hook) {
    std::shared_ptr<const Hooks> former;
    std::lock_guard lock(mutex_);
    auto changed = std::make_shared<Hooks>(*hooks_);
    (*changed).*slot = std::move(hook);
    former = std::exchange(hooks_, std::move(changed));
  }

 private:
  enum class State { kIdle, kRunning, kStopping };

  struct QueuedTask {
    Task run;
    uint64_t index;
  };

  void Work(size_t worker) {
    current_ = this;
    LogThread("OnThreadBegin, thread name = ", worker);
    CallHook(&Hooks::thread_begin, worker);
    while (alive()) {
      timers_.ExecuteTimeoutFuns([this] { return alive(); });
      if (alive() && !RunTask(worker)) WaitForWork();
    }
    while (drain_ && RunTask(worker)) {
    }
    if (worker == 0) RunBeforeStop();
    CallHook(&Hooks::thread_end, worker);
    LogThread("OnThreadEnd, thread name = ", worker);
  }

  bool RunTask(size_t worker) {
    std::unique_lock lock(mutex_);
    if (tasks_.empty()) return false;
    const QueuedTask task = std::move(tasks_.front());
    tasks_.pop_front();
    const std::shared_ptr<const Hooks> hooks = hooks_;
    lock.unlock();

    LogTask("OnTaskBegin, thread name = ", worker);
    if (hooks->task_begin) hooks->task_begin(worker, task.index);
    task.run();
    if (hooks->task_end) hooks->task_end(worker, task.index);
    LogTask("OnTaskEnd, thread name = ", worker);
    return true;
  }

  void WaitForWork() {
    std::unique_lock lock(mutex_);
    if (!tasks_.empty() || !alive()) return;
    if (const auto due = timers_.next_due()) {
      work_.wait_until(lock, *due);
    } else {
      work_.wait(lock);
    }
  }

  void RunBeforeStop() {
    std::unique_lock lock(mutex_);
    const Task task = before_stop_;
    lock.unlock();
    LogThread("OnRunBeforeStop, thread name = ", 0);
    if (task) task();
    LogThread("OnRunBeforeStop, thread name = ", 0);
  }

  void CallHook(ThreadHook Hooks::*slot, size_t worker) {
    std::unique_lock lock(mutex_);
    const std::shared_ptr<const Hooks> hooks = hooks_;
    lock.unlock();
    if (const ThreadHook& hook = (*hooks).*slot) hook(worker);
  }

  void WakeAll() {
    ++changes_;
    work_.notify_all();
    changed_.notify_all();
  }

  void LogThread(const char* event, size_t worker) const {
    if (verbose_) ZembaLogPrint(kLogInfo, event, name(), " thread index = ", worker);
  }

  void LogTask(const char* event, size_t worker) const {
    if (!verbose_ || !ZembaLog::instance().Passes(kLogDetail)) return;
    ZembaLogPrint(kLogDetail, event, name(), " thread index = ", worker,
                  ", task index = ", next_task_.load());
  }

  // The pool that the calling thread works for.
  static inline thread_local const Pool* current_ = nullptr;

  const bool verbose_;
  mutable std::mutex mutex_;
  Condition work_;
  // Apart from `work_`, so that a caller of Wait never takes the wake-up meant for a worker.
  Condition changed_;
  uint64_t changes_ = 0;
  // These three are written under the lock and also read without it.
  std::atomic<State> state_ = State::kIdle;
  std::atomic<bool> drain_ = false;
  std::atomic<uint64_t> next_task_ = 1;
  std::string name_;
  std::deque<QueuedTask> tasks_;
  TimerQueue timers_;
  Task before_stop_;
  std::shared_ptr<const Hooks> hooks_ = std::make_shared<Hooks>();
  std::vector<std::thread> workers_;
};

using Executor = FixedThreadPoolExecutor;

Executor::FixedThreadPoolExecutor(bool verbose) : pool_(std::make_unique<Pool>(verbose)) {}

Executor::~FixedThreadPoolExecutor() {
  set_on_run_before_stop(nullptr);
  pool_->Stop(false);
}

void Executor::set_name(const std::string& name) { pool_->set_name(name); }
std::string Executor::name() const { return pool_->name(); }
bool Executor::Start(size_t threads) { return pool_->Start(threads); }
bool Executor::Stop(bool drain) { return pool_->Stop(drain); }
bool Executor::alive() const { return pool_->alive(); }
bool Executor::IsExecutorThread() const { return pool_->IsOwnThread(); }
size_t Executor::task_size() const { return pool_->task_size(); }
void Executor::Wait(int ms) { pool_->Wait(ms); }
int Executor::Submit(Task task) {
  if (!task) return kRefused;
  const bool held = held_wakes.executor == this;
  const int number = pool_->Submit(std::move(task), held);
  if (!held || number == kRefused) return number;
  // A worker that is awake finds the task in the queue, so only a sleeping one needs the wake-up.
  held_wakes.wake = [](const Executor& executor, size_t tasks) { executor.pool_->Wake(tasks); };
  if (++held_wakes.owed == HeldWakes::kTasksPerWake) {
    held_wakes.wake(*this, std::exchange(held_wakes.owed, 0));
  }
  return number;
}

bool Executor::ClearTimeoutFun() { return pool_->ClearTimers(); }
void Executor::set_on_run_before_stop(Task task) { pool_->set_before_stop(task); }

bool Executor::AddTimeoutFun(TimeoutFun fun, int first_delay_ms) {
  return fun && pool_->AddTimer(std::move(fun), first_delay_ms);
}

bool Executor::RunAfter(std::chrono::milliseconds delay, Task task) {
  return task &&
         AddTimeoutFun(Repeating(std::move(task), std::chrono::milliseconds::zero()), delay);
}

bool Executor::RunEvery(std::chrono::milliseconds period, Task task) {
  return task && AddTimeoutFun(Repeating(std::move(task), period), period);
}

void Executor::set_on_thread_begin(ThreadHook hook) {
  pool_->SetHook(&Pool::Hooks::thread_begin, std::move(hook));
}
void Executor::set_on_thread_end(ThreadHook hook) {
  pool_->SetHook(&Pool::Hooks::thread_end, std::move(hook));
}
void Executor::set_on_thread_before_join(ThreadHook hook) {
  pool_->SetHook(&Pool::Hooks::before_join, std::move(hook));
}
void Executor::set_on_thread_after_join(ThreadHook hook) {
  pool_->SetHook(&Pool::Hooks::after_join, std::move(hook));
}
void Executor::set_on_task_begin(TaskHook hook) {
  pool_->SetHook(&Pool::Hooks::task_begin, std::move(hook));
}
void Executor::set_on_task_end(TaskHook hook) {
  pool_->SetHook(&Pool::Hooks::task_end, std::move(hook));
}

}  // namespace zemba
