#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "common/rudp/address.h"
#include "common/rudp/byte_queue.h"
#include "common/rudp/clock.h"
#include "common/rudp/rates.h"
#include "common/rudp/settings.h"

namespace kelvo::core::rudp {

class Channel;
class Doorbell;
class Waiter;

// Where a socket's callers and the engine's thread meet: callers leave bytes and wishes here, and
// the engine leaves what came of them. No call touches the network. `mutex_` guards all that
// changes; only a waiter's lock is taken under it. Results of type int are those of the C
// interface.
class Socket {
 public:
  enum class Phase { kIdleClient, kIdleServer, kListening, kConnecting, kConnected, kEnded };

  struct State {
    Phase phase;
    int error = 0;
    Address peer = {};
    Settings settings = {};
  };

  struct Traffic {
    RateMeter sent;
    RateMeter acked;
    RateMeter received;
  };

  Socket(std::shared_ptr<Channel> channel, std::shared_ptr<Doorbell> engine, State state);

  Channel& channel() const { return *channel_; }
  State state() const;
  Traffic traffic() const;

  // For callers.
  int Listen();
  int Accept(std::shared_ptr<Socket>& accepted, TimePoint deadline);
  bool StartConnecting(Address peer);
  // Gives the attempt up at the deadline.
  int AwaitConnection(TimePoint deadline);
  int Send(Bytes bytes, TimePoint deadline);
  int Receive(std::span<uint8_t> buffer, TimePoint deadline);
  void ChangeSettings(const std::function<void(Settings&)>& change);
  // Called once, by whoever holds the socket last.
  void Close();

  // Which of `events` hold now. A watcher is notified whenever that may have grown.
  int ReadyEvents(int events) const;
  void AddWatcher(Waiter& waiter);
  void RemoveWatcher(Waiter& waiter);

  // For either side. The first reason stays.
  void End(int error);

  // For the engine.
  // Whether callers have done something that needs it since it last asked.
  bool TakeAttentionRequest() { return wants_attention_.exchange(false); }
  void OnConnected();
  bool CanQueueConnection() const;
  // Makes the socket of a new connection and queues it for Accept, or closes it if that is too
  // late.
  std::shared_ptr<Socket> QueueConnection(Address peer);
  // Moves up to `limit` bytes to `out` and returns their count. It gives none while the engine has
  // yet to apply a change of settings, because bytes sent after a change must obey it.
  size_t TakeOutput(ByteQueue& out, size_t limit, const Settings& applied);
  bool has_output() const;
  bool wants_input() const;
  // Bytes that come after the end are dropped.
  void Deliver(Bytes bytes, TimePoint now);
  void CountProgress(uint64_t sent, uint64_t acked, TimePoint now);

 private:
  // These need `mutex_`.
  bool CanAccept() const;
  bool CanSend() const;
  bool CanReceive() const;
  size_t OutputRoom() const;
  void WakeCallers();

  void WakeEngine();

  const std::shared_ptr<Channel> channel_;
  const std::shared_ptr<Doorbell> engine_;
  std::atomic<bool> wants_attention_ = true;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Waiter*> watchers_;
  State state_;
  Traffic traffic_;
  ByteQueue input_;
  ByteQueue output_;
  std::deque<std::shared_ptr<Socket>> backlog_;
};

}  // namespace kelvo::core::rudp
