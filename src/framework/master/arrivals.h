#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "framework/master/command_intake.h"
#include "framework/master/handshake.h"
#include "zemba/clock.h"

namespace kelvo::core {

// What the transports' threads hand to the "KelvoMasterNetwork" thread: the connect requests of
// links and the packages that follow them. They are taken in the order they came, except that a
// link whose arrivals have been taken one after another for `kTurn` while others wait gives way to
// each of them for one, so that a link's packages never hold up another's by more than about one
// package's work, or that turn. A link whose arrivals take more than its share is no
// longer read until they are handled.
//
// Any thread may put; `mutex_` guards what they put and the shares. The rest belongs to the network
// thread, which takes the lock once for each burst, not for each arrival.
class Arrivals {
 public:
  // Requests are rare and large, so they wait behind a pointer.
  using Arrival = std::variant<InboundPackage, std::unique_ptr<JoinRequest>>;

  // What one link may have waiting, counted as its bodies, or the fields of its connect requests,
  // and `kArrivalBytes` for each arrival, before its reading pauses: a few of the largest packages
  // of a busy servant, or some thousands of small ones. It reads again once half of that is left.
  static constexpr size_t kShareBytes = 1 << 20;
  // A link that cannot pause, such as one through a relay, which carries other servants too, is
  // read on up to this. What it puts past that is dropped, and a word to end it is taken in its
  // place.
  static constexpr size_t kUnpausedShareBytes = 4 * kShareBytes;
  static constexpr size_t kArrivalBytes = 256;
  // Short enough that a flood on one link delays another's command unnoticeably, and long against
  // the few microseconds that most packages take.
  static constexpr std::chrono::milliseconds kTurn{20};

  // These return true when nothing was put since the last `TakeBurst`, so that the caller has to
  // have one run.
  bool Put(Arrival arrival);
  // Copies `body` into the package, into the room of a body that has been read if it is small.
  bool Put(InboundPackage package, std::string_view body);

  // On the network thread. Adds what was put meanwhile behind what it still has to take, and
  // returns whether it has anything.
  bool TakeBurst();
  // Lets go of the body of the arrival that it returned before, and returns the next in turn at
  // `now` of those that `TakeBurst` took, or null when none is left. The arrival stays where it is
  // until the next call of these.
  Arrival* TakeNext(zemba::TimePoint now);
  // Lets go of what was handled and accounts for it, so that a link that waits for room is read
  // again, and returns whether some of what `TakeBurst` took is left. On the network thread, after
  // a burst.
  bool Settle();
  // Takes what was put and not taken, in no particular order. Any thread.
  void TakeAllPut(std::vector<Arrival>& all);
  // Takes, besides, what the network thread took. On that thread.
  void TakeAll(std::vector<Arrival>& all);

 private:
  static constexpr size_t kMaxSpareBodies = 128;

  // What one link has waiting, taken or not. Guarded by `mutex_`.
  struct Share {
    LinkPtr link;
    size_t bytes = 0;
    bool paused = false;
    bool pausable = false;
    // Set once a link that cannot pause has passed `kUnpausedShareBytes`.
    bool overrun = false;
  };
  static const LinkPtr& LinkOf(const Arrival& arrival);
  // The word that ends the link of `arrival`, which it replaces.
  static InboundPackage OverrunWord(Arrival arrival);
  static size_t BytesOf(const Arrival& arrival);
  // The lock is held for these.
  bool Keep(Arrival arrival);
  // Lets the links whose arrivals were handled be read again when they have room, and gives back
  // the room of their bodies. A link that has nothing left waiting moves to `gone_`, to be let go
  // of after the lock.
  void ApplyHandled();
  // These belong to the network thread. The first lets go of the body of the arrival that
  // `TakeNext` returned, and keeps its room, so that the transports' threads copy small packages
  // without allocating; the second drops the arrivals before `next_`, links and all.
  void LetGo();
  void ReleaseHandled();
  // Counts `arrival`, the one at `next_`, among those handled since the lock was last taken, and
  // returns it.
  Arrival* HandOut(Arrival& arrival);
  // Once nothing is left to take.
  void EndStreak();

  std::mutex mutex_;
  std::vector<Arrival> put_;
  std::unordered_map<const IConnection*, Share> shares_;
  // The share of the link that put last, which most likely puts next. Elements of the map stay
  // where they are until they are erased.
  Share* last_put_ = nullptr;
  std::vector<std::string> spare_bodies_;

  // These belong to the network thread.
  // What it took, in the order they are taken; those before `next_` have been.
  std::vector<Arrival> taken_;
  size_t next_ = 0;
  // Whether the one before `next_` is still to be let go of.
  bool handed_out_ = false;
  // The bytes of the arrivals handled since the lock was last taken, by link, and the room of
  // their small bodies.
  std::vector<std::pair<const IConnection*, size_t>> handled_;
  std::vector<std::string> handled_bodies_;
  std::vector<Arrival> burst_;
  // Links to let go of, kept for its room.
  std::vector<LinkPtr> gone_;
  // The link whose arrivals have been taken one after another since `streak_began_`.
  const IConnection* streak_ = nullptr;
  zemba::TimePoint streak_began_;
  // The links that have had one arrival each since the streak's turn was over.
  std::vector<const IConnection*> given_way_to_;
};

}  // namespace kelvo::core
