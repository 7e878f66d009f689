#include "common/rudp/link.h"

#include <array>
#include <cerrno>
#include <system_error>

#include "common/rudp/connection_log.h"

namespace kelvo::core::rudp {
namespace {

using namespace std::chrono_literals;

constexpr size_t kSegmentsPerBatch = 48;
constexpr size_t kInputBatchSize = 64 << 10;

// The stack does not tell when its next timer is due, so it is ticked while it awaits an answer.
// Its timers back off as the wait grows, and so do the ticks.
constexpr Clock::duration kShortestTick = 5ms;
constexpr Clock::duration kLongestTick = 250ms;
constexpr int kTicksPerWait = 4;

// Many heartbeats fit into the dead-peer time, so that loss alone does not end an idle connection.
// They also keep the mappings of NAT routers alive, hence the upper limit.
constexpr int kHeartbeatsPerDeadPeerTime = 10;
constexpr Clock::duration kLongestHeartbeatInterval = 10s;

constexpr Clock::duration kHurriedDrainPatience = 1s;
constexpr Clock::duration kGoodbyePatience = 500ms;

}  // namespace

Link::Link(std::shared_ptr<Socket> socket, std::unique_ptr<Conversation> conversation,
           Association association, TimePoint now)
    : socket_(std::move(socket)),
      conversation_(std::move(conversation)),
      association_(std::move(association)),
      due_(now),
      last_progress_(now) {
  FollowAssociation(now);
}

void Link::Receive(Bytes datagram, TimePoint now) {
  conversation_->Receive(datagram, now);
  // The very next datagram may end the association, and it would then seem to have been refused.
  if (phase_ == Phase::kHandshake) FollowAssociation(now);
  due_ = now;
}

TimePoint Link::Service(TimePoint now, bool hurry) {
  if (!finished() && (socket_->TakeAttentionRequest() || hurry || now >= due_)) {
    due_ = Step(now, hurry);
  }
  return due_;
}

void Link::Finish(int error) {
  socket_->End(error);
  phase_ = Phase::kFinished;
  ConnectionLog::Instance().Write(
      conversation_->peer(), "ended: " + std::generic_category().message(socket_->state().error));
}

TimePoint Link::Step(TimePoint now, bool hurry) {
  // Read first: a socket seen to have ended here can have no more output than is pumped below.
  const Socket::State state = socket_->state();
  Apply(state.settings);
  FollowAssociation(now);

  TimePoint due = kNever;
  if (phase_ == Phase::kOpen) {
    PumpInput(now, /*everything=*/false);
    due = PumpOutput(now);
    socket_->CountProgress(conversation_->ledger().sent(), conversation_->ledger().acked(), now);
  }
  if (!finished() && state.phase == Socket::Phase::kEnded) due = std::min(due, Drain(now, hurry));
  if (!finished()) due = std::min(due, WatchPeer(now));
  return std::min(due, NextTimerTick(now));
}

void Link::Apply(const Settings& settings) {
  if (settings.max_burst != settings_.max_burst) association_.SetMaxBurst(settings.max_burst);
  if (settings.high_speed != settings_.high_speed) association_.SetHighSpeed(settings.high_speed);
  conversation_->set_datagram_size(settings.datagram_size());
  limiter_.set_rate(settings.rate_limit);
  settings_ = settings;
}

void Link::FollowAssociation(TimePoint now) {
  const Association::Status status = association_.status();
  if (status.phase == Association::Phase::kHandshake) return;
  if (status.phase == Association::Phase::kGone) {
    return FinishAfterInput(phase_ == Phase::kHandshake ? ECONNREFUSED : ECONNRESET, now);
  }
  if (phase_ == Phase::kHandshake) {
    phase_ = Phase::kOpen;
    socket_->OnConnected();
    ConnectionLog::Instance().Write(conversation_->peer(), "connected");
  }

  SendLedger& ledger = conversation_->ledger();
  const uint64_t acked_before = ledger.acked();
  ledger.Settle(status.unacked_chunks);
  if (ledger.acked() != acked_before) last_progress_ = now;

  // A peer says goodbye only when it has delivered everything and will read no more.
  if (status.phase == Association::Phase::kPeerShutDown) FinishAfterInput(ECONNRESET, now);
}

void Link::PumpInput(TimePoint now, bool everything) {
  std::array<uint8_t, kInputBatchSize> buffer;
  while (everything || socket_->wants_input()) {
    const size_t count = association_.Receive(buffer);
    if (count > 0) socket_->Deliver({buffer.data(), count}, now);
    if (count < buffer.size()) return;
  }
}

void Link::FinishAfterInput(int error, TimePoint now) {
  PumpInput(now, /*everything=*/true);
  socket_->CountProgress(conversation_->ledger().sent(), conversation_->ledger().acked(), now);
  Finish(error);
}

TimePoint Link::PumpOutput(TimePoint now) {
  const size_t segment_size = settings_.segment_size();
  while (true) {
    if (staged_.empty()) {
      const size_t limit = std::min(limiter_.Allowance(now), kSegmentsPerBatch * segment_size);
      const size_t taken = socket_->TakeOutput(staged_, limit, settings_);
      if (taken == 0) return limit == 0 && socket_->has_output() ? limiter_.NextRefill() : kNever;
      limiter_.Spend(taken);
    }
    // One message for each datagram, so that the segment size can change at any time.
    const Bytes segment = staged_.Front(segment_size);
    if (!has_unacked_bytes()) last_progress_ = now;
    if (!association_.Send(segment)) return kNever;
    queued_bytes_ += segment.size();
    staged_.Drop(segment.size());
  }
}

TimePoint Link::Drain(TimePoint now, bool hurry) {
  draining_since_ = std::min(draining_since_, now);
  if (phase_ == Phase::kOpen && !has_unacked_bytes() && staged_.empty() && !socket_->has_output()) {
    association_.StartShutdown();
    phase_ = Phase::kGoodbye;
    last_progress_ = now;
  }

  Clock::duration patience = hurry ? kHurriedDrainPatience : settings_.dead_peer_time;
  if (phase_ == Phase::kGoodbye) patience = kGoodbyePatience;
  const TimePoint deadline = std::max(draining_since_, last_progress_) + patience;
  if (phase_ == Phase::kHandshake || now >= deadline) Finish(ESHUTDOWN);
  return deadline;
}

TimePoint Link::WatchPeer(TimePoint now) {
  // A peer that has never answered is dialled for as long as the caller likes.
  const TimePoint heard = conversation_->last_heard();
  if (heard == kNever) return kNever;

  const Clock::duration dead_peer_time = settings_.dead_peer_time;
  if (now >= heard + dead_peer_time) {
    FinishAfterInput(ETIMEDOUT, now);
    return kNever;
  }
  const auto interval =
      std::min(dead_peer_time / kHeartbeatsPerDeadPeerTime, kLongestHeartbeatInterval);
  if (now >= std::max(heard, last_heartbeat_) + interval) {
    if (phase_ == Phase::kOpen) association_.SendHeartbeat();
    last_heartbeat_ = now;
  }
  return std::min(heard + dead_peer_time, std::max(heard, last_heartbeat_) + interval);
}

TimePoint Link::NextTimerTick(TimePoint now) const {
  if (phase_ == Phase::kOpen && !has_unacked_bytes()) return kNever;
  return now + std::clamp((now - last_progress_) / kTicksPerWait, kShortestTick, kLongestTick);
}

}  // namespace kelvo::core::rudp
