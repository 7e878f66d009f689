#pragma once

#include "framework/common/task_send_callback.h"
#include "kelvo/callbacks.h"

namespace kelvo::core {

class ModulesManager;

// Passes each event of a send to the modules and then to the application. It has no state.
class DefaultSendCallback final : public TaskSendCallback {
 public:
  DefaultSendCallback(ModulesManager& modules, KelvoCallback& application)
      : modules_(modules), application_(application) {}

  void OnTaskSendProgress(int64_t sid, const std::map<std::string, int64_t>& progress,
                          int64_t total) override;
  void OnTaskSendException(int64_t sid, const std::string& uid, int error,
                           const std::string& message) override;
  void OnTaskSendComplete(int64_t sid, const std::string& uid) override;
  void OnTaskSendCompleteAll(int64_t sid, const std::set<std::string>& receivers,
                             const std::set<std::string>& failed, int error) override;

 private:
  ModulesManager& modules_;
  KelvoCallback& application_;
};

}  // namespace kelvo::core
