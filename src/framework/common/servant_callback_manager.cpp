#include "framework/common/servant_callback_manager.h"

#include <algorithm>

namespace kelvo::core {

void ServantCallbackManager::clear_servant_callback() {
  v1_.Clear();
  v2_.Clear();
}

ServantCallbackManager::Announcement ServantCallbackManager::AnnounceConnection(
    const char* master_uuid, KelvoConnectionType type, const std::function<bool()>& ending) {
  Announcement announcement;
  const auto tell = [&](const auto& listeners, const auto& call) {
    for (auto* listener : listeners) {
      if (announcement.result == kVeto) return;
      if (ending()) {
        announcement.missed.push_back(listener);
        continue;
      }
      CallHost([&] { announcement.result = call(*listener); });
    }
  };
  tell(v1_.Snapshot(),
       [&](KelvoServantCallback& listener) { return listener.OnConnectionAvailable(type); });
  tell(v2_.Snapshot(), [&](KelvoServantCallbackV2& listener) {
    return listener.OnConnectionAvailable(master_uuid, type);
  });
  return announcement;
}

void ServantCallbackManager::EndAcceptedConnection(
    const char* master_uuid, int error, const std::vector<const KelvoCallback*>& missed) {
  const auto tell = [&](const auto& listeners, const auto& fail, const auto& close) {
    for (auto* listener : listeners) {
      const bool heard = std::ranges::count(missed, listener) == 0;
      CallHost([&] { heard ? close(*listener) : fail(*listener); });
    }
  };
  tell(
      v1_.Snapshot(), [&](KelvoServantCallback& listener) { listener.OnConnectionFailed(error); },
      [&](KelvoServantCallback& listener) { listener.OnConnectionClosed(error); });
  tell(
      v2_.Snapshot(),
      [&](KelvoServantCallbackV2& listener) { listener.OnConnectionFailed(master_uuid, error); },
      [&](KelvoServantCallbackV2& listener) { listener.OnConnectionClosed(master_uuid, error); });
}

int ServantCallbackManager::OnConnectionAvailable(const char* master_uuid,
                                                  KelvoConnectionType type) {
  return AnnounceConnection(master_uuid, type, [] { return false; }).result;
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
