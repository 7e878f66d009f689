#pragma once

#include <atomic>
#include <cstdint>

namespace kelvo::core {

// Counts through the numbers strictly between two bounds, again and again. Safe on any thread.
class RangeCounter {
 public:
  RangeCounter(int64_t above, int64_t below) : first_(above + 1), count_(below - first_) {}

  int64_t Next() { return first_ + taken_++ % count_; }

 private:
  const int64_t first_;
  const int64_t count_;
  std::atomic<int64_t> taken_{0};
};

// Hands out connection keys. The process has one, `zemba::Singleton<_ConnectionKeyGenerator>`.
class _ConnectionKeyGenerator {
 public:
  // For TCP and RUDP connections, acceptors and connectors.
  int64_t GetNextTcpConnectionKey() { return tcp_.Next(); }
  int64_t GetNextUdpConnectionKey() { return udp_.Next(); }

 private:
  static constexpr int64_t kRangeSize = 2'000'000'000;

  RangeCounter tcp_{0, kRangeSize};
  RangeCounter udp_{kRangeSize, 2 * kRangeSize};
};

// The next keys of the process's generator.
int64_t NextTcpConnectionKey();
int64_t NextUdpConnectionKey();

}  // namespace kelvo::core
