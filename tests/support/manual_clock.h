#pragma once

#include <atomic>
#include <functional>

#include "support/waiting.h"

namespace kelvo::test {

// Stands still until the test moves it.
class ManualClock {
 public:
  std::function<Duration()> reader() const {
    return [this] { return now_.load(); };
  }
  void Advance(Duration span) { now_ = now_.load() + span; }

 private:
  std::atomic<Duration> now_{24h};
};

}  // namespace kelvo::test
