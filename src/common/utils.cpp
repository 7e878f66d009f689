#include "common/utils.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "kelvo/config.pb.h"

namespace kelvo::core {

const char* const kKelvoVersion = KELVO_VERSION_TEXT;

namespace Utils {
namespace {

constexpr uint32_t kMaxAttempts = 100;
constexpr std::chrono::milliseconds kMaxRetryDelay = std::chrono::seconds(30);

}  // namespace

int GetRandomInteger(int low, int high) {
  if (low >= high) return low;
  // Draws are rare, and a seeded engine would repeat itself in the children of a host that forks.
  std::random_device source;
  return std::uniform_int_distribution(low, high)(source);
}

RetryDecision RetryFactor(const Config& config, int failed_attempts) {
  const RemoteConfig& remote = config.remote_config();
  if (failed_attempts >= static_cast<int>(std::min(remote.retry_attempts(), kMaxAttempts))) {
    return {};
  }
  std::chrono::milliseconds delay(remote.retry_delay_ms());
  for (int i = 1; i < failed_attempts && delay < kMaxRetryDelay; ++i) delay *= 2;
  return {.retry = true, .next_delay = std::min(delay, kMaxRetryDelay)};
}

int GetOSVersion() {
  utsname system{};
  return uname(&system) == 0 ? std::atoi(system.release) : 0;
}

}  // namespace Utils
}  // namespace kelvo::core
