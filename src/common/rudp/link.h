#pragma once

#include <memory>

#include "common/rudp/conversation.h"
#include "common/rudp/rates.h"
#include "common/rudp/socket.h"

namespace kelvo::core::rudp {

// The engine's side of one connection: it moves bytes between a socket and its association, watches
// over the peer, and after the socket has ended delivers what is left and says goodbye. Used on the
// engine's thread only.
class Link {
 public:
  Link(std::shared_ptr<Socket> socket, std::unique_ptr<Conversation> conversation,
       Association association, TimePoint now);

  void Receive(Bytes datagram, TimePoint now);
  // Does what is due and returns when to call again; input and callers may ask for it sooner. With
  // `hurry`, a drain that stalls is given up early.
  TimePoint Service(TimePoint now, bool hurry);
  // Ends the socket, unless it has ended already, and leaves the link to be destroyed.
  void Finish(int error);
  bool finished() const { return phase_ == Phase::kFinished; }

 private:
  enum class Phase { kHandshake, kOpen, kGoodbye, kFinished };

  // These return when they need to run again.
  TimePoint Step(TimePoint now, bool hurry);
  TimePoint PumpOutput(TimePoint now);
  TimePoint Drain(TimePoint now, bool hurry);
  TimePoint WatchPeer(TimePoint now);
  TimePoint NextTimerTick(TimePoint now) const;

  void Apply(const Settings& settings);
  void FollowAssociation(TimePoint now);
  void PumpInput(TimePoint now, bool everything);
  void FinishAfterInput(int error, TimePoint now);
  bool has_unacked_bytes() const { return conversation_->ledger().acked() < queued_bytes_; }

  const std::shared_ptr<Socket> socket_;
  const std::unique_ptr<Conversation> conversation_;
  Association association_;

  Phase phase_ = Phase::kHandshake;
  Settings settings_;
  RateLimiter limiter_;
  ByteQueue staged_;           // taken from the socket, not yet taken by the association
  uint64_t queued_bytes_ = 0;  // taken by the association so far
  TimePoint due_;
  TimePoint last_progress_;  // when the peer last took bytes, or was given some after a rest
  TimePoint last_heartbeat_;
  TimePoint draining_since_ = kNever;
};

}  // namespace kelvo::core::rudp
