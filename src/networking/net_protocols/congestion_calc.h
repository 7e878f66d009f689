#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace kelvo::core {

class RemoteConfig;

// Judges from recent heartbeat delays whether a connection is congested. Its owner serialises
// the calls.
class CongestionCalc {
 public:
  // The settings are read once; a later change does not reach this calculator.
  explicit CongestionCalc(const RemoteConfig& config);

  // Records a delay, forgetting the oldest when the window is full.
  void AddTime(std::chrono::milliseconds delay);
  // Whether more than the configured share of two or more delays is above the threshold.
  bool IsCongestion() const;

 private:
  size_t window_size_;
  std::chrono::milliseconds delay_threshold_;
  int percentage_;
  std::deque<std::chrono::milliseconds> samples_;
};

}  // namespace kelvo::core
