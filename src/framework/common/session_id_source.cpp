#include "framework/common/session_id_source.h"

#include <array>

#include "common/utils.h"

namespace kelvo::core {
namespace {

constexpr int kCounterBits = 32;

// Its top bit is set, which keeps it apart from every seed of a master.
uint32_t TemporarySeed(int32_t counter, const LoggerPtr& logger) {
  const std::array bytes = {
      Utils::GetRandomInteger(INT8_MAX + 1, UINT8_MAX), Utils::GetRandomInteger(0, UINT8_MAX),
      Utils::GetRandomInteger(0, UINT8_MAX), Utils::GetRandomInteger(0, UINT8_MAX)};
  uint32_t seed = 0;
  for (const int byte : bytes) seed = seed << 8 | byte;
  KELVO_LOG(logger, kLogWarning,
            "CreateSessionId without seed, ({:x}({:x}|{:x}|{:x}|{:x}) ({:x} + {:x}), seed = {}",
            seed, bytes[0], bytes[1], bytes[2], bytes[3], counter, seed, 0);
  return seed;
}

}  // namespace

int64_t SessionIdSource::Next(const LoggerPtr& logger) {
  const int32_t counter = counter_++;
  const int64_t stored_seed = seed_;
  const uint64_t seed = stored_seed != 0 ? stored_seed : TemporarySeed(counter, logger);
  // Unsigned, because the sum wraps.
  const auto sid = static_cast<int64_t>((seed << kCounterBits) + static_cast<uint64_t>(counter));
  KELVO_LOG(logger, kLogDetail, "CreateSessionId {}, ({:x} + {:x}), seed = {}", sid, counter, seed,
            stored_seed);
  return sid;
}

}  // namespace kelvo::core
