#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "kelvo/config.pb.h"
#include "kelvo/zemba/logger.h"

namespace kelvo::core {

class ConfigManager;

// A context's configuration, and the host's texts that every start merges over the file again. The
// texts are kept merged into one overlay: merging is associative (a later value wins, repeated
// fields and map entries add up, sections merge field by field), so the overlay gives what the
// texts one by one would, at the cost of a single text. No token reaches the log from here.
//
// Any thread may call it. `mutex_` guards the overlay; the manager has a lock of its own, which
// `Load` takes first.
class ContextConfig {
 public:
  ContextConfig();

  const std::shared_ptr<ConfigManager>& manager() const { return manager_; }

  // Merges the file, then the overlay.
  void Load(const LoggerPtr& logger);
  // Adds `json` to the overlay for every later `Load`. A text that does not parse is logged and
  // dropped.
  void Queue(const std::string& json, const LoggerPtr& logger);
  // Merges `json` now, and only now.
  void MergeNow(const std::string& json, const LoggerPtr& logger);

 private:
  void Merge(const std::string& json, const LoggerPtr& logger);

  const std::shared_ptr<ConfigManager> manager_;

  mutable std::mutex mutex_;
  Config overlay_;
};

}  // namespace kelvo::core
