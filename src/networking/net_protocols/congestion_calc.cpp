#include "networking/net_protocols/congestion_calc.h"

#include <algorithm>
#include <cstdint>

#include "kelvo/config.pb.h"

namespace kelvo::core {
namespace {

// One slow heartbeat alone says nothing about the link.
constexpr int64_t kMinSamples = 2;

}  // namespace

CongestionCalc::CongestionCalc(const RemoteConfig& config)
    : window_size_(config.congestion_window()),
      delay_threshold_(config.congestion_threshold_ms()),
      percentage_(config.congestion_percentage()) {}

void CongestionCalc::AddTime(std::chrono::milliseconds delay) {
  if (!samples_.empty() && samples_.size() >= window_size_) samples_.pop_front();
  samples_.push_back(delay);
}

bool CongestionCalc::IsCongestion() const {
  const int64_t total = std::ssize(samples_);
  const int64_t slow =
      std::ranges::count_if(samples_, [this](auto delay) { return delay > delay_threshold_; });
  return total >= kMinSamples && slow * 100 > total * percentage_;
}

}  // namespace kelvo::core
