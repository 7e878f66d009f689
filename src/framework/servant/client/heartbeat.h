#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "common/cmd_data.h"
#include "networking/net_protocols/congestion_calc.h"
#include "zemba/clock.h"

namespace kelvo::core {

// Decides when a heartbeat is due and counts the answers that stay away. No heartbeat leaves while
// the one before it is unanswered. Used on the network thread only, except for `ClearMisses`.
class Heartbeat {
 public:
  static constexpr std::chrono::seconds kCheckPeriod{1};
  static constexpr std::chrono::seconds kMaxInterval{10};
  static constexpr int kMaxMissLimit = 15;

  enum class Due {
    kNothing,
    kBeat,  // Send what `MakeBeat` gives.
    kMiss,  // One more interval has passed without an answer.
  };

  explicit Heartbeat(const RemoteConfig& config);

  // Takes the interval and the miss limit, and stops waiting for an answer.
  void Configure(const RemoteConfig& config);

  // Gives `kNothing` before `next_check`.
  Due Check(zemba::TimePoint now);
  CmdData MakeBeat(zemba::TimePoint now);

  // For an answer that echoes the heartbeat's timestamp.
  void AcknowledgeEcho(uint64_t timestamp, zemba::TimePoint now);
  // For an answer that does not say which heartbeat it is for.
  void AcknowledgeLast(zemba::TimePoint now);
  // Any message from the master shows that the link is alive.
  void ClearMisses() { missed_ = 0; }
  // Forgets an unanswered heartbeat: a master answers none until it has accepted the link.
  void StartAfresh();

  std::chrono::seconds interval() const { return interval_; }
  int miss_limit() const { return miss_limit_; }
  zemba::TimePoint next_check() const { return next_check_; }
  int missed() const { return missed_; }
  bool TimedOut() const { return missed_ > miss_limit_; }
  // How long the master may stay silent.
  std::chrono::milliseconds patience() const { return interval_ * miss_limit_; }
  // The round trip of the heartbeat answered last.
  std::chrono::nanoseconds delay() const { return delay_; }
  bool congested() const { return congestion_.IsCongestion(); }

 private:
  void Acknowledge(std::chrono::nanoseconds delay);

  std::chrono::seconds interval_{0};
  int miss_limit_ = 0;

  zemba::TimePoint next_check_{};
  std::optional<zemba::TimePoint> last_sent_;
  bool awaiting_answer_ = false;
  std::chrono::nanoseconds delay_{0};
  std::atomic<int> missed_{0};
  CongestionCalc congestion_;
};

}  // namespace kelvo::core
