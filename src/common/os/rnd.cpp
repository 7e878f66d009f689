#include "common/os/rnd.h"

#include <chrono>
#include <cstdlib>

namespace {

template <typename Clock, typename Unit>
uint64_t SinceEpoch() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<Unit>(Clock::now().time_since_epoch()).count());
}

}  // namespace

void* rnd_alloc(size_t size) { return std::malloc(size); }

void* rnd_calloc(size_t count, size_t size) { return std::calloc(count, size); }

void rnd_free(void* memory) { std::free(memory); }

uint64_t rnd_get_ms() { return SinceEpoch<std::chrono::steady_clock, std::chrono::milliseconds>(); }

uint64_t rnd_get_ts() { return SinceEpoch<std::chrono::system_clock, std::chrono::microseconds>(); }
