#pragma once

#include "framework/common/callback_fan_out.h"
#include "framework/common/listener_list.h"

namespace kelvo::core {

// Passes each event to the master's listeners, in the order of their addresses. Any thread may add
// or clear listeners; an event that is already on its way still reaches the former ones.
class MasterCallbackManager final : public CallbackFanOut<KelvoMasterCallback> {
 public:
  void add_master_callback(KelvoMasterCallback* listener) { listeners_.Add(listener); }
  void clear_master_callback() { listeners_.Clear(); }

  void OnTokenInvalid(const char* reason) override;
  void OnServantNetworkStatus(const char** uuids, KelvoNetworkStatus* statuses,
                              size_t count) override;
  void OnLocalNetworkProblem() override;

 private:
  std::vector<KelvoCallback*> Listeners() const override;
  std::vector<KelvoMasterCallback*> ByAddress() const;

  ListenerList<KelvoMasterCallback> listeners_;
};

}  // namespace kelvo::core
