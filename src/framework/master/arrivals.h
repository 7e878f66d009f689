#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/master/command_intake.h"
#include "framework/master/handshake.h"

namespace kelvo::core {

// What the transports' threads hand to the "KelvoMasterNetwork" thread: the connect requests of
// links and the packages that follow them, in the order they came. One task on that thread takes
// all that waits, so a burst costs one hand-over and one wake-up, not one for each package.
//
// Any thread may put; `mutex_` guards what waits.
class Arrivals {
 public:
  // Requests are rare and large, so they wait behind a pointer.
  using Arrival = std::variant<InboundPackage, std::unique_ptr<JoinRequest>>;
  using Batch = std::vector<Arrival>;

  // These return true when nothing was waiting, so that the caller has to have `TakeAll` run.
  bool Put(Arrival arrival);
  // Copies `body` into the package, into the room of a body that has been read if it is small.
  bool Put(InboundPackage package, std::string_view body);
  // Swaps all that waits into `batch`, which the caller has emptied. Reusing the same batch spares
  // its storage from one burst to the next.
  void TakeAll(Batch& batch);
  // Takes the room of the small bodies in `batch`, which has been handled, and empties it. The
  // transports' threads then copy packages without allocating, and the network thread frees
  // nothing that they allocated.
  void GiveBack(Batch& batch);

 private:
  static constexpr size_t kMaxSpareBodies = 128;

  std::mutex mutex_;
  Batch waiting_;
  std::vector<std::string> spare_bodies_;
};

}  // namespace kelvo::core
