/*
 * Passes the events of the master and servant listeners on to plain C functions. Each override
 * hands its arguments unchanged to a slot of its own, which calls the function stored there or
 * does nothing when none is set. The exported setters at the end store into those same slots,
 * which belong to two process-wide objects, so the handle given to a setter plays no part. Set and
 * call meet only at an atomic pointer, so no lock is held here while host code runs.
 */
#include "api_impl/core/c_callbacks.h"

#include <atomic>

#include "kelvo/c_api.h"
#include "kelvo/zemba/singleton.h"

namespace kelvo::core {
namespace {

// A host's function, which any thread may replace or clear while another calls it.
template <typename... Args>
class Slot {
 public:
  using Function = void (*)(Args...);

  // A null function clears the slot. This does not wait for calls already under way, so the former
  // function, and whatever it uses, must stay valid for a while after it has been replaced.
  void Set(Function function) { function_.store(function, std::memory_order_release); }

  void operator()(Args... args) const {
    // The pointer is loaded once into a local, so that a clear between the test and the call
    // cannot lead to calling null. The acquire pairs with the release in Set: what the host wrote
    // before setting its function is visible inside it.
    if (const Function function = function_.load(std::memory_order_acquire)) function(args...);
  }

 private:
  // Null until the first Set, so events that arrive earlier are dropped, not queued.
  std::atomic<Function> function_ = nullptr;
};

struct KelvoMasterCallbackImpl final : KelvoMasterCallback {
  void OnCmdArrive(int64_t sid, const char* from_uid, const char* cmd, uint32_t len) override {
    cmd_arrive(sid, from_uid, cmd, len);
  }
  void OnSendProgress(int64_t sid, const char** uids, int64_t* bytes, uint32_t count,
                      int64_t total) override {
    send_progress(sid, uids, bytes, count, total);
  }
  void OnSendException(int64_t sid, const char* uid, int error, const char* message) override {
    send_exception(sid, uid, error, message);
  }
  void OnSendComplete(int64_t sid, const char* uid) override { send_complete(sid, uid); }
  void OnSendCompleteAll(int64_t sid, const char** receivers, uint32_t receiver_count,
                         const char** failed, uint32_t failed_count) override {
    send_complete_all(sid, receivers, receiver_count, failed, failed_count);
  }
  void OnAvailableMasterinfoUpdated() override { masters_updated(); }
  void OnServantConnected(const char* uuid, const char* info, KelvoConnectionType type, bool self,
                          bool master) override {
    servant_connected(uuid, info, type, self, master);
  }
  void OnServantConnUpdated(const char* uuid, KelvoConnectionType type) override {
    servant_updated(uuid, type);
  }
  void OnServantDisconnected(const char* uuid, int reason) override {
    servant_disconnected(uuid, reason);
  }
  void OnSelfMasterInfoUpdated() override { self_updated(); }
  void OnTurnSuccess(const char* turn_id) override { turn_success(turn_id); }
  void OnTurnException(const char* turn_id, int error) override { turn_exception(turn_id, error); }
  void OnTokenInvalid(const char* reason) override { token_invalid(reason); }

  // Public, as the setters store into them directly. The slots are independent of one another:
  // changing two of them takes two steps, and an event may fall between.
  Slot<int64_t, const char*, const char*, uint32_t> cmd_arrive;
  Slot<int64_t, const char**, int64_t*, uint32_t, int64_t> send_progress;
  Slot<int64_t, const char*, int, const char*> send_exception;
  Slot<int64_t, const char*> send_complete;
  Slot<int64_t, const char**, uint32_t, const char**, uint32_t> send_complete_all;
  Slot<> masters_updated;
  Slot<const char*, const char*, KelvoConnectionType, bool, bool> servant_connected;
  Slot<const char*, KelvoConnectionType> servant_updated;
  Slot<const char*, int> servant_disconnected;
  Slot<> self_updated;
  Slot<const char*> turn_success;
  Slot<const char*, int> turn_exception;
  Slot<const char*> token_invalid;
};

struct KelvoServantCallbackImpl final : KelvoServantCallbackV2 {
  int OnConnectionAvailable(const char* master_uuid, KelvoConnectionType type) override {
    available(master_uuid, type);
    // A host function returns void, so it has no say in the answer: the result is the same whether
    // or not one is set.
    return kErrorNone;
  }
  void OnConnectionFailed(const char* master_uuid, int error) override {
    failed(master_uuid, error);
  }
  void OnConnectionClosed(const char* master_uuid, int error) override {
    closed(master_uuid, error);
  }
  void OnAvailableMasterinfoUpdated() override { masters_updated(); }
  void OnAirPlayMdnsRelayResult(AirPlayMdnsRelayStatus status, const char* text) override {
    relay_result(status, text);
  }

  Slot<const char*, KelvoConnectionType> available;
  Slot<const char*, int> failed;
  Slot<const char*, int> closed;
  // Separate from the master's slot of the same name, so a host that wants this event from both
  // listeners sets both.
  Slot<> masters_updated;
  Slot<AirPlayMdnsRelayStatus, const char*> relay_result;
};

// These return the concrete types, because the setters need the slots, which the interfaces
// returned below do not show.
auto& Master() { return zemba::Singleton<KelvoMasterCallbackImpl>::instance(); }
auto& Servant() { return zemba::Singleton<KelvoServantCallbackImpl>::instance(); }

}  // namespace

KelvoMasterCallback& CMasterListener() { return Master(); }
KelvoServantCallbackV2& CServantListener() { return Servant(); }

}  // namespace kelvo::core

using kelvo::core::Master;
using kelvo::core::Servant;

// A setter whose type differed from its declaration in c_api.h would not compile.
#define KELVO_SETTER(name, slot) \
  extern "C" void name(KelvoHandle, decltype(slot)::Function callback) { slot.Set(callback); }

// The slot is written without parentheses around it: decltype of a plain member access gives the
// member's own type, while a parenthesised one would give a reference, which has no ::Function.
KELVO_SETTER(KelvoCoreSetMasterCB_OnCmdArrive, Master().cmd_arrive)
KELVO_SETTER(KelvoCoreSetMasterCB_OnSendProgress, Master().send_progress)
KELVO_SETTER(KelvoCoreSetMasterCB_OnSendException, Master().send_exception)
KELVO_SETTER(KelvoCoreSetMasterCB_OnSendComplete, Master().send_complete)
KELVO_SETTER(KelvoCoreSetMasterCB_CBOnSendCompleteAll, Master().send_complete_all)
KELVO_SETTER(KelvoCoreSetMasterCB_OnAvailableMasterinfoUpdated, Master().masters_updated)
KELVO_SETTER(KelvoCoreSetMasterCB_OnServantConnected, Master().servant_connected)
KELVO_SETTER(KelvoCoreSetMasterCB_OnServantConnUpdated, Master().servant_updated)
KELVO_SETTER(KelvoCoreSetMasterCB_OnServantDisconnected, Master().servant_disconnected)
KELVO_SETTER(KelvoCoreSetMasterCB_OnSelfMasterInfoUpdated, Master().self_updated)
KELVO_SETTER(KelvoCoreSetMasterCB_OnTurnSuccess, Master().turn_success)
KELVO_SETTER(KelvoCoreSetMasterCB_OnTurnException, Master().turn_exception)
KELVO_SETTER(KelvoCoreSetMasterCB_OnTokenInvalid, Master().token_invalid)

KELVO_SETTER(KelvoCoreSetCallback_OnConnectionAvailable, Servant().available)
KELVO_SETTER(KelvoCoreSetCallback_OnConnectionFailed, Servant().failed)
KELVO_SETTER(KelvoCoreSetCallback_OnConnectionClosed, Servant().closed)
KELVO_SETTER(KelvoCoreSetCallback_OnAvailableMasterinfoUpdated, Servant().masters_updated)
KELVO_SETTER(KelvoCoreSetCallback_OnAirPlayMdnsRelayResult, Servant().relay_result)
