#pragma once

#include <memory>
#include <mutex>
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

  // Returns true when nothing was waiting, so that the caller has to have `TakeAll` run.
  bool Put(Arrival arrival);
  // Swaps all that waits into `batch`, which the caller has emptied. Reusing the same batch spares
  // its storage from one burst to the next.
  void TakeAll(Batch& batch);

 private:
  std::mutex mutex_;
  Batch waiting_;
};

}  // namespace kelvo::core
