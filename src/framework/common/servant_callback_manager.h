#pragma once

#include <functional>
#include <vector>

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

  // What came of telling the listeners of a new connection.
  struct Announcement {
    // The result of the last listener that was called, or 0 when there is none.
    int result = 0;
    // The listeners that were not told because the end had begun, each of either form.
    std::vector<const KelvoCallback*> missed;
  };

  // Tells the listeners one after the other, and none once `ending` holds: a stop may begin while
  // one of them holds this thread.
  Announcement AnnounceConnection(const char* master_uuid, KelvoConnectionType type,
                                  const std::function<bool()>& ending);
  // Tells of the end of a connection that the listeners accepted, as an attempt that failed to
  // those that never heard of it.
  void EndAcceptedConnection(const char* master_uuid, int error,
                             const std::vector<const KelvoCallback*>& missed);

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
