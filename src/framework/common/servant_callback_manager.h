#pragma once

#include "framework/common/callback_fan_out.h"
#include "framework/common/listener_list.h"

namespace kelvo::core {

// Passes each event to the servant's listeners: those of the older form first, and each form in the
// order of registration. `OnTokenInvalid` is not passed on. Any thread may add or clear listeners;
// an event that is already on its way still reaches the former ones.
class ServantCallbackManager final : public CallbackFanOut<KelvoServantCallbackV2> {
 public:
  // The result of `OnConnectionAvailable` that hides the event from the later listeners.
  static constexpr int kVeto = -1;

  void add_servant_callback(KelvoServantCallback* listener) { v1_.Add(listener); }
  void add_servant_callback(KelvoServantCallbackV2* listener) { v2_.Add(listener); }
  void clear_servant_callback();

  // The result of the last listener that was called, or 0 when there is none.
  int OnConnectionAvailable(const char* master_uuid, KelvoConnectionType type) override;
  void OnConnectionFailed(const char* master_uuid, int error) override;
  void OnConnectionUpdated(const char* master_uuid, KelvoConnectionType type) override;
  void OnConnectionClosed(const char* master_uuid, int error) override;
  void OnNetworkStatus(const char* master_uuid, KelvoNetworkStatus status) override;
  void OnAirPlayMdnsRelayResult(AirPlayMdnsRelayStatus status, const char* text) override;

 private:
  std::vector<KelvoCallback*> Listeners() const override;

  ListenerList<KelvoServantCallback> v1_;
  ListenerList<KelvoServantCallbackV2> v2_;
};

}  // namespace kelvo::core
