#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "framework/master/command_intake.h"
#include "framework/master/handshake.h"
#include "zemba/clock.h"

namespace kelvo::core {

// What the transports' threads hand to the "KelvoMasterNetwork" thread: the connect requests of
// links and the packages that follow them. They are taken in the order they came, except that a
// link whose arrivals have been taken one after another for `kTurn` while another link's wait
// gives way to that link for one, so that a link's packages never hold up another's by more than
// about one package's work, or that turn. A link whose arrivals take more than its share is no
// longer read until they are handled.
//
// Any thread may put; `mutex_` guards what waits.
class Arrivals {
 public:
  // Requests are rare and large, so they wait behind a pointer.
  using Arrival = std::variant<InboundPackage, std::unique_ptr<JoinRequest>>;

  // What one link may have waiting, counted as its bodies and `kArrivalBytes` for each arrival,
  // before its reading pauses: a few of the largest packages of a busy servant, or some thousands
  // of small ones. It reads again once half of that is left. Links that cannot pause, such as
  // those through a relay, which carry other servants too, are read on.
  static constexpr size_t kShareBytes = 1 << 20;
  static constexpr size_t kArrivalBytes = 256;
  // Short enough that a flood on one link delays another's command unnoticeably, and long against
  // the few microseconds that most packages take.
  static constexpr std::chrono::milliseconds kTurn{20};

  // These return true when nothing was waiting, so that the caller has to have `TakeNext` run.
  bool Put(Arrival arrival);
  // Copies `body` into the package, into the room of a body that has been read if it is small.
  bool Put(InboundPackage package, std::string_view body);
  // Replaces `next` by the next arrival in turn at `now`, and keeps the room of the body that it
  // held, so that the transports' threads copy small packages without allocating. Returns false,
  // and leaves `next` holding nothing, when nothing waits.
  bool TakeNext(Arrival& next, zemba::TimePoint now);
  // Takes everything that waits, in no particular order.
  void TakeAll(std::vector<Arrival>& all);

 private:
  static constexpr size_t kMaxSpareBodies = 128;

  struct Lane {
    LinkPtr link;
    std::deque<Arrival> waiting;
    size_t bytes = 0;
    bool paused = false;
  };

  static const IConnection* LinkOf(const Arrival& arrival);
  static size_t BytesOf(const Arrival& arrival);
  // The lock is held for these.
  bool Keep(Arrival arrival);
  void KeepRoomOf(Arrival& handled);
  // Lets the link be read again when it has room, and forgets a lane that is empty.
  void Unload(Lane& lane, size_t bytes);

  std::mutex mutex_;
  // By the link that brought them; references stay valid while a lane is in the table.
  std::unordered_map<const IConnection*, Lane> lanes_;
  // The lane of each arrival, in the order they came. A lane's own arrivals are in order, so the
  // first entry for it stands for its next arrival.
  std::deque<Lane*> order_;
  // The link whose arrivals have been taken one after another since `streak_began_`.
  const IConnection* streak_ = nullptr;
  zemba::TimePoint streak_began_;
  std::vector<std::string> spare_bodies_;
};

}  // namespace kelvo::core
