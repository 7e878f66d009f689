#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "kelvo/zemba/logger.h"

namespace kelvo::core {

// Makes session ids. The upper half is a seed that the master gives to this participant alone, the
// lower half a counter that is never reset. Any thread may call it.
class SessionIdSource {
 public:
  // Until a seed is known, each id gets a random one and is negative.
  int64_t Next(const LoggerPtr& logger);
  void set_seed(int64_t seed) { seed_ = seed; }

 private:
  std::atomic<int64_t> seed_{0};
  std::atomic<int32_t> counter_{0};
};

}  // namespace kelvo::core
