#pragma once

#include <string>

#include "zq/file_transfer/connection.h"
#include "zq/file_transfer/event_sink.h"
#include "zq/file_transfer/packet_stream.h"
#include "zq/file_transfer/pause_gate.h"
#include "zq/kvlist.h"

namespace kelvo::core::ft {

// The sender's half of the conversation. On the sender's thread.
class SendSession {
 public:
  // `options` are those of a sender. All four must outlive the session.
  SendSession(Connection& connection, PauseGate& gate, const zq_kvlist* options,
              const EventSink& events);

  int Authenticate();
  // Raises the task's events. False when the conversation is over.
  bool Perform(zq_kvlist* task);

  // For the file being sent.
  // Returns at once unless the owner has paused the sender.
  int SitOutPause(zq_kvlist* task);
  PacketStream& packets() { return packets_; }
  const Connection& connection() const { return connection_; }
  const EventSink& events() const { return events_; }
  uint64_t block_size() const { return block_size_; }

 private:
  int MakeDirectory(const zq_kvlist* task);
  int EndQueue(const zq_kvlist* task);
  bool AnnouncePause(int message, PacketType packet, zq_kvlist* task);

  Connection& connection_;
  PauseGate& gate_;
  const zq_kvlist* const options_;
  const EventSink& events_;
  const uint64_t block_size_;
  const bool tells_of_pauses_;
  PacketStream packets_;
};

}  // namespace kelvo::core::ft
