#pragma once

#include <deque>

#include "common/rudp/packet.h"

namespace kelvo::core::rudp {

// Counts the stream bytes sent and acknowledged, since the SCTP stack counts only chunks. Used on
// the engine's thread only.
class SendLedger {
 public:
  // Called for every data chunk that leaves, retransmissions included.
  void OnSent(DataChunk chunk) {
    if (sent_ > 0 && chunk.sequence_number != last_sequence_number_ + 1) return;
    last_sequence_number_ = chunk.sequence_number;
    unacked_.push_back(chunk.stream_bytes);
    sent_ += chunk.stream_bytes;
  }

  // All but the newest `unacked_chunks` have arrived.
  void Settle(size_t unacked_chunks) {
    for (; unacked_.size() > unacked_chunks; unacked_.pop_front()) acked_ += unacked_.front();
  }

  uint64_t sent() const { return sent_; }
  uint64_t acked() const { return acked_; }

 private:
  std::deque<uint16_t> unacked_;
  uint32_t last_sequence_number_ = 0;
  uint64_t sent_ = 0;
  uint64_t acked_ = 0;
};

}  // namespace kelvo::core::rudp
