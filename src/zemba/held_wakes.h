#pragma once

#include <cstddef>

#include "kelvo/zemba/executor.h"

namespace zemba {

// While one lives on a thread, a task that the thread submits to `executor` joins the queue at once
// but wakes no sleeping worker until the outermost hold ends, or until a few more have come. A
// worker that is awake takes such a task as it would any other, so nothing waits longer than the
// hold; a burst of tasks for a sleeping worker costs a wake-up for every few instead of one each.
// Other executors are woken as ever.
//
// `executor` must outlive the hold, and the thread must not wait for its workers within it. Within
// a hold, a nested one for another executor holds nothing.
class HeldWakes {
 public:
  // A long burst wakes a worker once for this many tasks, so that it works through them alongside.
  static constexpr size_t kTasksPerWake = 8;

  explicit HeldWakes(const FixedThreadPoolExecutor& executor);
  ~HeldWakes();
  HeldWakes(const HeldWakes&) = delete;
  HeldWakes& operator=(const HeldWakes&) = delete;
};

}  // namespace zemba
