#pragma once

#include <mutex>
#include <set>
#include <string>

#include "api_impl/core/logger_control.h"
#include "api_impl/core/mode_control.h"
#include "api_impl/core/panel_check.h"

namespace kelvo::core {

// All that a handle owns, kept out of the public headers. Any thread may call it.
class HandleState {
 public:
  explicit HandleState(KelvoApi& api);

  const LoggerPtr& logger() const { return logging_.logger(); }
  LoggerControl& logging() { return logging_; }
  PanelCheck& panel_check() { return panel_check_; }
  ModeControl& modes() { return modes_; }
  KelvoMasterContext& master_context() { return modes_.master().context(); }
  KelvoServantContext& servant_context() { return modes_.servant().context(); }

  // A copy of `text` that lives as long as the handle. Equal texts share one.
  const char* StableCopy(std::string text);

 private:
  LoggerControl logging_;
  PanelCheck panel_check_;
  std::mutex texts_mutex_;
  std::set<std::string> texts_;
  ModeControl modes_;
};

}  // namespace kelvo::core
