#pragma once

#include <chrono>
#include <optional>

#include "zemba/clock.h"

namespace kelvo::core {

// Lets something happen at most once in an interval, counted in whole seconds of the clock.
class Pace {
 public:
  // Whether it may happen `now`, which then counts as its last time.
  bool Admit(zemba::TimePoint now, std::chrono::seconds interval) {
    const auto second = std::chrono::floor<std::chrono::seconds>(now);
    if (last_ && second - *last_ < interval) return false;
    last_ = second;
    return true;
  }

 private:
  std::optional<zemba::TimePoint> last_;
};

}  // namespace kelvo::core
