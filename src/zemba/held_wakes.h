#pragma once

#include <cstddef>

namespace zemba {

// While one lives on a thread, a task that the thread submits to an executor joins the queue at
// once but wakes no sleeping worker until the outermost one ends, or until a few more have come. A
// worker that is awake takes such a task as it would any other, so nothing waits longer than the
// scope; a burst of tasks for a sleeping worker costs a wake-up for every few instead of one each.
//
// The executors must outlive the scope, and its thread must not wait for them within it.
class HeldWakes {
 public:
  // A long burst wakes a worker once for this many tasks, so that it works through them alongside.
  static constexpr size_t kTasksPerWake = 8;

  HeldWakes();
  ~HeldWakes();
  HeldWakes(const HeldWakes&) = delete;
  HeldWakes& operator=(const HeldWakes&) = delete;
};

}  // namespace zemba
