#pragma once

#include <chrono>
#include <condition_variable>

#include "zemba/clock.h"

namespace zemba {

// A condition variable whose deadlines are monotonic, so that setting the system's time neither
// cuts a wait short nor draws it out. Its user holds the mutex and tests its own state.
class Condition : public std::condition_variable {
 public:
  // The deadline of a wait of `ms` that begins now.
  static TimePoint GetTs(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }
};

}  // namespace zemba
