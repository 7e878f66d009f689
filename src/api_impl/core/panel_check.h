#pragma once

#include "kelvo/api.h"

namespace kelvo::core {

// The servant listener that leaves a master which is not the display panel named by the WAN id. It
// has no state, and runs on the "callback" thread.
class PanelCheck final : public KelvoServantCallbackV2 {
 public:
  explicit PanelCheck(KelvoApi& api) : api_(api) {}

  // Until the servant's next stop.
  void Register() { api_.AddServantCallback(this); }

  int OnConnectionAvailable(const char* master_uuid, KelvoConnectionType type) override;

 private:
  KelvoApi& api_;
};

// Each of the two acts on the first handle that it is given, and on no other in this process.
void RegisterPanelCheckOnce(KelvoApi& api);
void RegisterPanelCheckOnce(KelvoApiImplement& implement);

}  // namespace kelvo::core
