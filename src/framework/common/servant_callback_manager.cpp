#include "framework/common/servant_callback_manager.h"

namespace kelvo::core {

void ServantCallbackManager::clear_servant_callback() {
  v1_.Clear();
  v2_.Clear();
}

int ServantCallbackManager::OnConnectionAvailable(const char* master_uuid,
                                                  KelvoConnectionType type) {
  int result = 0;
  for (auto* listener : v1_.Snapshot()) {
    CallHost([&] { result = listener->OnConnectionAvailable(type); });
    if (result == kVeto) return result;
  }
  for (auto* listener : v2_.Snapshot()) {
    CallHost([&] { result = listener->OnConnectionAvailable(master_uuid, type); });
    if (result == kVeto) return result;
  }
  return result;
}

void ServantCallbackManager::OnConnectionFailed(const char* master_uuid, int error) {
  Raise(v1_.Snapshot(), &KelvoServantCallback::OnConnectionFailed, error);
  Raise(v2_.Snapshot(), &KelvoServantCallbackV2::OnConnectionFailed, master_uuid, error);
}

void ServantCallbackManager::OnConnectionUpdated(const char* master_uuid,
                                                 KelvoConnectionType type) {
  Raise(v1_.Snapshot(), &KelvoServantCallback::OnConnectionUpdated, type);
  Raise(v2_.Snapshot(), &KelvoServantCallbackV2::OnConnectionUpdated, master_uuid, type);
}

void ServantCallbackManager::OnConnectionClosed(const char* master_uuid, int error) {
  Raise(v1_.Snapshot(), &KelvoServantCallback::OnConnectionClosed, error);
  Raise(v2_.Snapshot(), &KelvoServantCallbackV2::OnConnectionClosed, master_uuid, error);
}

void ServantCallbackManager::OnNetworkStatus(const char* master_uuid, KelvoNetworkStatus status) {
  Raise(v1_.Snapshot(), &KelvoServantCallback::OnNetworkStatus, status);
  Raise(v2_.Snapshot(), &KelvoServantCallbackV2::OnNetworkStatus, master_uuid, status);
}

void ServantCallbackManager::OnAirPlayMdnsRelayResult(AirPlayMdnsRelayStatus status,
                                                      const char* text) {
  Raise(v1_.Snapshot(), &KelvoServantCallback::OnAirPlayMdnsRelayResult, status, text);
  Raise(v2_.Snapshot(), &KelvoServantCallbackV2::OnAirPlayMdnsRelayResult, status, text);
}

std::vector<KelvoCallback*> ServantCallbackManager::Listeners() const {
  const auto v1 = v1_.Snapshot();
  const auto v2 = v2_.Snapshot();
  std::vector<KelvoCallback*> listeners(v1.begin(), v1.end());
  listeners.insert(listeners.end(), v2.begin(), v2.end());
  return listeners;
}

}  // namespace kelvo::core
