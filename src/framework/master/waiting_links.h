#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "framework/master/server/link.h"
#include "framework/master/throttle.h"
#include "kelvo/zemba/logger.h"
#include "zemba/clock.h"

namespace kelvo::core {

// The links that the master's listeners have let in and that have not joined the session yet. Any
// device on the network can open them, and a peer that says nothing, or a byte at a time, costs
// the master a descriptor and some memory for as long as it stays. So their number is bounded, and
// so is their stay: what a link has not done within the deadline, it will not do. Room is made
// with the silent ones first: a newcomer on a slow network has spoken before its turn comes.
//
// Any thread; `mutex_` guards the lists, the bound and the alarm. Links are closed with it
// released, since a close may come back here.
class WaitingLinks {
 public:
  // Far more than a room of servants opens at once, a probe, a connection and a stream connection
  // each, and far less than what the master's memory or a process's usual 1,024 descriptors bear.
  static constexpr size_t kMaxWaiting = 1024;
  // From the accept to the connect request that joins. A servant gives up a handshake after about
  // 6 s, and a joined servant's silence is judged over 24 s; this ends an unjoined trickle first.
  static constexpr std::chrono::seconds kJoinDeadline{20};

  // Asks for a call of `CloseOverdue` after the delay, on any thread; false when none will come.
  using Alarm = std::function<bool(std::chrono::milliseconds)>;

  // Without `alarm`, its owner calls `CloseOverdue` when it likes.
  explicit WaitingLinks(LoggerPtr logger, Alarm alarm = nullptr)
      : logger_(std::move(logger)), alarm_(std::move(alarm)) {}

  // `link` has just been accepted. The oldest that waits makes room for it when too many do.
  void Enter(const LinkPtr& link, zemba::TimePoint now);
  // `link` has sent a key exchange or a connect request. It makes room after those that have not.
  void Hear(const IConnection& link);
  // `link` belongs to a logical connection from now on.
  void Join(const IConnection& link);
  // Descriptors run short: closes the one that has waited longest, the silent first, so that its
  // descriptor serves another, and lets no more wait than wait then, until most of them have left.
  // False when none waits.
  bool ShedOldest();
  // Closes every link that has waited past the deadline, and sets the alarm for the next one.
  void CloseOverdue(zemba::TimePoint now);

  // How many wait, the closed among them until they are noticed.
  size_t size() const;

 private:
  struct Waiting {
    std::weak_ptr<IConnection> link;
    // What `index_` knows it by, even once it is gone.
    const IConnection* key;
    zemba::TimePoint since;
    bool heard = false;
  };
  using Queue = std::list<Waiting>;

  static bool HasLeft(const Waiting& waiting);
  Queue& ListOf(const Waiting& waiting) { return waiting.heard ? heard_ : silent_; }
  size_t CountLocked() const { return silent_.size() + heard_.size(); }
  // Forgets the links that have closed by themselves.
  void DropLeftLocked();
  LinkPtr TakeOldestLocked();
  Queue::iterator EraseLocked(Queue::iterator at);
  // Dropped links let their descriptors go at once.
  void Close(const std::vector<LinkPtr>& links, const char* reason, bool drop);
  // The delay to the oldest link's deadline, if the alarm is to be set for it now.
  std::optional<std::chrono::milliseconds> ArmLocked(zemba::TimePoint now);
  void Ring(std::optional<std::chrono::milliseconds> delay);

  const LoggerPtr logger_;
  const Alarm alarm_;
  mutable std::mutex mutex_;
  // Whether the alarm is set for the oldest link's deadline, or for one before it.
  bool armed_ = false;
  // Each oldest first: those that have said nothing yet, and those that have.
  Queue silent_;
  Queue heard_;
  std::unordered_map<const IConnection*, Queue::iterator> index_;
  // How many may wait: `kMaxWaiting`, or fewer after a shortage.
  size_t limit_ = kMaxWaiting;

  // A peer can have thousands closed a second, and the log tells of them once a second.
  Throttle log_throttle_{std::chrono::seconds(1)};
  std::atomic<size_t> unlogged_{0};
};

}  // namespace kelvo::core
