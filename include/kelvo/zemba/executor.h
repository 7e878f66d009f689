#pragma once

#include "kelvo/cxx17.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "kelvo/export.h"

namespace zemba {

// A named set of worker threads with a queue of tasks and a queue of timers. Before each task a
// worker runs every timer that is due. With one worker, tasks run in the order they were queued.
//
// Any thread may call any operation. Tasks, timers and hooks run, and are destroyed, outside the
// executor's lock. An exception that leaves one of them ends the process.
class KELVO_API FixedThreadPoolExecutor {
 public:
  using Task = std::function<void()>;
  // Returns the milliseconds from the end of this run to the next; 0 or less ends the timer.
  using TimeoutFun = std::function<int()>;
  using ThreadHook = std::function<void(size_t worker)>;
  using TaskHook = std::function<void(size_t worker, size_t task)>;

  // The result of submitting to an executor that is not running.
  static constexpr int kRefused = -1;

  // A verbose executor logs the comings and goings of its threads and tasks.
  explicit FixedThreadPoolExecutor(bool verbose = false);
  // Joins the workers and drops what is queued. Not on one of its own workers.
  ~FixedThreadPoolExecutor();
  FixedThreadPoolExecutor(const FixedThreadPoolExecutor&) = delete;
  FixedThreadPoolExecutor& operator=(const FixedThreadPoolExecutor&) = delete;

  void set_name(const std::string& name);
  std::string name() const;

  // Forgets the timers and the before-stop function of an earlier run. False while running or
  // stopping, and when the system has no thread to give.
  bool Start(size_t threads);
  // Refuses new work, runs the queued tasks if `drain` is set, runs the before-stop function on the
  // first worker and joins all workers. False at once when not running or called on a worker.
  bool Stop(bool drain);

  bool alive() const;
  bool IsExecutorThread() const;
  size_t task_size() const;
  // Waits until a timer is added or cleared, a stop begins, or `ms` have passed.
  void Wait(int ms);

  // Queues `task` and returns its positive number, or drops it and returns kRefused. An empty
  // task, timer or hook is dropped, or switches its hook off.
  int Submit(Task task);
  // On a worker, runs `task` at once and returns 0. Elsewhere the same as Submit.
  template <typename Callable>
  int SubmitRun(Callable&& task) {
    if (!IsExecutorThread()) return Submit(std::forward<Callable>(task));
    task();
    return 0;
  }

  // False, dropping `fun`, when not running or `fun` is empty.
  bool AddTimeoutFun(TimeoutFun fun, int first_delay_ms);
  bool AddTimeoutFun(TimeoutFun fun, std::chrono::milliseconds first_delay) {
    return AddTimeoutFun(std::move(fun), static_cast<int>(first_delay.count()));
  }
  // Runs `task` once after `delay`, or every `period` from the end of its last run.
  bool RunAfter(std::chrono::milliseconds delay, Task task);
  bool RunEvery(std::chrono::milliseconds period, Task task);
  // Drops the waiting timers, but not one that is running now. Returns `alive()`.
  bool ClearTimeoutFun();

  // Set it after Start, which clears it.
  void set_on_run_before_stop(Task task);

  void set_on_thread_begin(ThreadHook hook);
  void set_on_thread_end(ThreadHook hook);
  void set_on_thread_before_join(ThreadHook hook);
  void set_on_thread_after_join(ThreadHook hook);
  void set_on_task_begin(TaskHook hook);
  void set_on_task_end(TaskHook hook);

 private:
  class __attribute__((visibility("hidden"))) Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace zemba
