#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

namespace kelvo::core {

// Remembers which session ids have been delivered, so that a command that is sent again reaches the
// application once. Used on the "callback" thread only. Times are monotonic.
class DuplicateFilter {
 public:
  static constexpr std::chrono::minutes kWindow{10};

  // How long ago `sid` was delivered, if that is still known. It may be more than `kWindow`.
  std::optional<std::chrono::milliseconds> Age(int64_t sid, std::chrono::milliseconds now) const;
  void Record(int64_t sid, std::chrono::milliseconds now);
  // Forgets the deliveries older than `kWindow`, without visiting the others.
  void DropExpired(std::chrono::milliseconds now);
  void Clear();

 private:
  struct Delivery {
    std::chrono::milliseconds time;
    int64_t sid;
  };

  std::map<int64_t, std::chrono::milliseconds> delivered_at_;
  // Oldest first. An id that was delivered again also has an outdated entry here.
  std::deque<Delivery> by_age_;
};

}  // namespace kelvo::core
