#pragma once

#include <string_view>

#include "zq/blocking_queue.h"
#include "zq/file_transfer/pause_gate.h"
#include "zq/file_transfer/peer.h"

namespace kelvo::core::ft {

// Connects to a receiver, and feeds a SendSession with the tasks that its owner adds. The public
// methods are for any thread: the queue, the gate and the connection each have a lock.
class Sender final : public Peer {
 public:
  explicit Sender(const Setup& setup);

  void Stop() override;

  // False after Stop.
  bool AddTask(std::string_view text);
  void SetPaused(bool paused) { gate_.SetPaused(paused); }
  // False for an unknown option, a value out of range, or while there is no socket.
  bool SetOption(std::string_view text);

 private:
  bool Prepare() override { return OpenRoute(); }
  rudp::UniqueSocket OpenDirectSocket() override;
  int Connect() override;
  void Converse() override;

  void TuneSocket();
  Destination FindReceiver();
  // Null once the connection is over.
  KvListPtr AwaitTask();

  // Each node is a task's zq_kvlist.
  zq_aq tasks_;
  PauseGate gate_;
};

}  // namespace kelvo::core::ft
