#pragma once

#include <memory>
#include <optional>
#include <span>

#include "common/rudp/byte_queue.h"

struct socket;

namespace kelvo::core::rudp {

// Closes at once. After a graceful close the stack would go on sending for a connection that we
// no longer know.
struct SctpSocketCloser {
  void operator()(struct socket* socket) const;
};
using SctpSocket = std::unique_ptr<struct socket, SctpSocketCloser>;

// One SCTP association, which does the retransmission and the congestion control. Destroying it
// aborts it. No call blocks. Used on the engine's thread only.
class Association {
 public:
  enum class Phase { kHandshake, kOpen, kShuttingDown, kPeerShutDown, kGone };
  struct Status {
    Phase phase;
    size_t unacked_chunks;
  };

  explicit Association(SctpSocket socket) : socket_(std::move(socket)) {}

  Status status() const;
  // Queues all of `message`, or returns false.
  bool Send(Bytes message);
  // The count of bytes read; 0 when none are waiting. What has arrived outlasts the association.
  size_t Receive(std::span<uint8_t> buffer);
  // Asks the peer for a sign of life.
  void SendHeartbeat();
  void StartShutdown();

  void SetMaxBurst(uint32_t packets);
  void SetHighSpeed(bool high_speed);

 private:
  SctpSocket socket_;
};

}  // namespace kelvo::core::rudp
