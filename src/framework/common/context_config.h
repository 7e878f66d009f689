#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/zemba/logger.h"

namespace kelvo::core {

class ConfigManager;

// A context's configuration and the host's texts that every start merges over the file again. No
// token reaches the log from here.
//
// Any thread may call it. `mutex_` guards the queued texts; the manager has a lock of its own.
class ContextConfig {
 public:
  ContextConfig();

  const std::shared_ptr<ConfigManager>& manager() const { return manager_; }

  // Merges the file, then the queued texts in the order of their arrival.
  void Load(const LoggerPtr& logger);
  // Keeps `json` for every later `Load`.
  void Queue(const std::string& json, const LoggerPtr& logger);
  // Merges `json` now, and only now.
  void MergeNow(const std::string& json, const LoggerPtr& logger);

 private:
  void Merge(const std::string& json, const LoggerPtr& logger);
  std::vector<std::string> Queued() const;

  const std::shared_ptr<ConfigManager> manager_;

  mutable std::mutex mutex_;
  std::vector<std::string> queued_;
};

}  // namespace kelvo::core
