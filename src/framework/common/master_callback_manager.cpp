#include "framework/common/master_callback_manager.h"

namespace kelvo::core {

void MasterCallbackManager::OnTokenInvalid(const char* reason) {
  Raise(ByAddress(), &KelvoMasterCallback::OnTokenInvalid, reason);
}

void MasterCallbackManager::OnServantNetworkStatus(const char** uuids, KelvoNetworkStatus* statuses,
                                                   size_t count) {
  Raise(ByAddress(), &KelvoMasterCallback::OnServantNetworkStatus, uuids, statuses, count);
}

void MasterCallbackManager::OnLocalNetworkProblem() {
  Raise(ByAddress(), &KelvoMasterCallback::OnLocalNetworkProblem);
}

std::vector<KelvoCallback*> MasterCallbackManager::Listeners() const {
  const auto listeners = ByAddress();
  return {listeners.begin(), listeners.end()};
}

std::vector<KelvoMasterCallback*> MasterCallbackManager::ByAddress() const {
  auto listeners = listeners_.Snapshot();
  std::ranges::sort(listeners);
  return listeners;
}

}  // namespace kelvo::core
