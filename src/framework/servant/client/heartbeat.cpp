#include "framework/servant/client/heartbeat.h"

#include <algorithm>

#include "common/proto_utils.h"
#include "kelvo/config.pb.h"
#include "networking/net_protocols/kelvo.pb.h"

namespace kelvo::core {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace {

uint64_t Timestamp(zemba::TimePoint time) {
  return static_cast<uint64_t>(nanoseconds(time.time_since_epoch()).count());
}

}  // namespace

Heartbeat::Heartbeat(const RemoteConfig& config) : congestion_(config) { Configure(config); }

// The master chooses these. Below 0 they act as 0 does, and the bound keeps products in range.
void Heartbeat::Configure(const RemoteConfig& config) {
  interval_ = std::clamp(seconds(config.heartbeat_interval()), seconds(0), kMaxInterval);
  miss_limit_ = std::clamp(static_cast<int>(config.heartbeat_timeout()), 0, kMaxMissLimit);
  Acknowledge(nanoseconds(0));
}

Heartbeat::Due Heartbeat::Check(zemba::TimePoint now) {
  if (now < next_check_) return Due::kNothing;
  next_check_ = now + kCheckPeriod;

  if (last_sent_ && now - *last_sent_ <= interval_ * (missed_ + 1)) return Due::kNothing;
  if (!awaiting_answer_) return Due::kBeat;
  ++missed_;
  return Due::kMiss;
}

CmdData Heartbeat::MakeBeat(zemba::TimePoint now) {
  const auto delay = duration_cast<milliseconds>(delay_);
  congestion_.AddTime(delay);
  last_sent_ = now;
  awaiting_answer_ = true;
  ClearMisses();

  HeartBeatDelay beat;
  beat.set_delay(static_cast<uint32_t>(delay.count()));
  beat.set_timestamp(Timestamp(now));
  return CmdData(OpType::kHeartbeat, Cmd::kHeartbeat, {}, SerializeMessage(beat));
}

void Heartbeat::Acknowledge(nanoseconds delay) {
  delay_ = delay;
  awaiting_answer_ = false;
}

void Heartbeat::AcknowledgeEcho(uint64_t timestamp, zemba::TimePoint now) {
  Acknowledge(nanoseconds(Timestamp(now) - std::min(timestamp, Timestamp(now))));
}

void Heartbeat::AcknowledgeLast(zemba::TimePoint now) {
  Acknowledge(now - last_sent_.value_or(now));
}

void Heartbeat::StartAfresh() {
  Acknowledge(nanoseconds(0));
  ClearMisses();
}

}  // namespace kelvo::core
