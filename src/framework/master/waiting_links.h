#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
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
// so is their stay: what a link has not done within the deadline, it will not do.
//
// Any thread; `mutex_` guards the list. Links are closed with it released, since a close may come
// back here.
class WaitingLinks {
 public:
  // Far more than a room of servants opens at once, a probe, a connection and a stream connection
  // each, and far less than what the master's memory or a process's usual 1,024 descriptors bear.
  static constexpr size_t kMaxWaiting = 1024;
  // From the accept to the connect request that joins. A servant gives up a handshake after about
  // 6 s, and a joined servant's silence is judged over 24 s; this ends an unjoined trickle first.
  static constexpr std::chrono::seconds kJoinDeadline{20};

  explicit WaitingLinks(LoggerPtr logger) : logger_(std::move(logger)) {}

  // `link` has just been accepted. The oldest that waits makes room for it when too many do.
  void Enter(const LinkPtr& link, zemba::TimePoint now);
  // `link` belongs to a logical connection from now on.
  void Join(const IConnection& link);
  // Descriptors run short: closes the one that has waited longest, so that its descriptor serves
  // another, and lets no more wait than wait then, until most of them have left. False when none
  // waits.
  bool ShedOldest();
  // Closes every link that has waited past the deadline.
  void CloseOverdue(zemba::TimePoint now);

  // How many wait, the closed among them until they are noticed.
  size_t size() const;

 private:
  struct Waiting {
    std::weak_ptr<IConnection> link;
    // What `index_` knows it by, even once it is gone.
    const IConnection* key;
    zemba::TimePoint since;
  };
  using Queue = std::list<Waiting>;

  static bool HasLeft(const Waiting& waiting);
  // Forgets the links that have closed by themselves.
  void DropLeftLocked();
  LinkPtr TakeOldestLocked();
  Queue::iterator EraseLocked(Queue::iterator at);
  // Dropped links let their descriptors go at once.
  void Close(const std::vector<LinkPtr>& links, const char* reason, bool drop);

  const LoggerPtr logger_;
  mutable std::mutex mutex_;
  // Oldest first, as they came.
  Queue queue_;
  std::unordered_map<const IConnection*, Queue::iterator> index_;
  // How many may wait: `kMaxWaiting`, or fewer after a shortage.
  size_t limit_ = kMaxWaiting;

  // A peer can have thousands closed a second, and the log tells of them once a second.
  Throttle log_throttle_{std::chrono::seconds(1)};
  std::atomic<size_t> unlogged_{0};
};

}  // namespace kelvo::core
