#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "framework/master/tcpturn/turn_service.h"

namespace kelvo::core {

// Gives a turn id back to the service on a detached thread, so that neither a stop nor the
// destruction of the client waits for the answer. The thread holds copies of all it uses, and so
// may outlive the client; the process's exit cuts it short and waits for it. One thread uses an
// instance at a time.
class TurnIdRelease {
 public:
  // Whether a release that this instance began is still under way.
  bool running() const { return *under_way_ > 0; }
  // Does nothing while the previous release runs.
  void Begin(const TurnService& service, const std::string& uuid, const WanConfig& wan,
             const LoggerPtr& logger);

 private:
  // Shared with the release thread, which counts itself out when it ends.
  const std::shared_ptr<std::atomic<int>> under_way_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace kelvo::core
