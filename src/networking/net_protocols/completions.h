#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kelvo/errors.h"
#include "kelvo/zemba/logger.h"
#include "networking/net_protocols/sequenced_lane.h"

namespace kelvo::core {

// Runs the callbacks of commands that have left a PendingQueue, in order and with no lock held.
// It keeps nothing of the queue, because a callback may release the queue's owner.
class Completions {
 public:
  using Entries = std::vector<SequencedLane::Entry>;

  Completions(LoggerPtr logger, std::shared_ptr<const std::string> uuid)
      : logger_(std::move(logger)), uuid_(std::move(uuid)) {}

  void Confirm(const Entries& entries) const;
  // Calls back with `error`. `number_name` is what the log calls the numbers of these commands.
  void Fail(const Entries& entries, const char* number_name, KelvoError error) const;

 private:
  LoggerPtr logger_;
  std::shared_ptr<const std::string> uuid_;
};

}  // namespace kelvo::core
