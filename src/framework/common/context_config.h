#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/config.pb.h"
#include "kelvo/zemba/logger.h"

namespace kelvo::core {

class ConfigManager;

// A host's configuration text, parsed once for every context that takes it. It refers to the text
// without copying it.
class ConfigText {
 public:
  explicit ConfigText(std::string_view json);

  std::string_view json() const { return json_; }
  // What the text sets, or null when it does not parse.
  const Config* changes() const { return changes_ ? &*changes_ : nullptr; }
  // Says where the text is wrong, when it is. Called once for each text, however many contexts
  // take it.
  void LogIfIgnored(const LoggerPtr& logger) const;

 private:
  std::string_view json_;
  std::optional<Config> changes_;
  std::string error_;
};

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
  // Adds `text` to the overlay for every later `Load`. A text that does not parse is dropped.
  void Queue(const ConfigText& text, const LoggerPtr& logger);
  // Merges `text` now, and only now.
  void MergeNow(const ConfigText& text, const LoggerPtr& logger);

 private:
  const std::shared_ptr<ConfigManager> manager_;

  mutable std::mutex mutex_;
  Config overlay_;
};

}  // namespace kelvo::core
