#pragma once

#include <vector>

#include "framework/common/call_host.h"
#include "kelvo/callbacks.h"

namespace kelvo::core {

// Calls the operation `event` of each listener in turn.
template <typename Listener, typename Event, typename... Args>
void Raise(const std::vector<Listener*>& listeners, Event event, Args... args) {
  for (Listener* listener : listeners) CallHost([&] { (listener->*event)(args...); });
}

// Implements the events that masters and servants share by passing each to `Listeners()`.
template <typename Interface>
class CallbackFanOut : public Interface {
 public:
  // Those whom an event raised now reaches, in the order in which they are called.
  std::vector<KelvoCallback*> listeners() const { return Listeners(); }

  void OnCmdArrive(int64_t sid, const char* from_uid, const char* cmd, uint32_t len) override {
    Raise(Listeners(), &KelvoCallback::OnCmdArrive, sid, from_uid, cmd, len);
  }

  void OnSendProgress(int64_t sid, const char** uids, int64_t* bytes, uint32_t count,
                      int64_t total) override {
    Raise(Listeners(), &KelvoCallback::OnSendProgress, sid, uids, bytes, count, total);
  }

  void OnSendException(int64_t sid, const char* uid, int error, const char* message) override {
    Raise(Listeners(), &KelvoCallback::OnSendException, sid, uid, error, message);
  }

  void OnSendComplete(int64_t sid, const char* uid) override {
    Raise(Listeners(), &KelvoCallback::OnSendComplete, sid, uid);
  }

  void OnSendCompleteAll(int64_t sid, const char** receivers, uint32_t receiver_count,
                         const char** failed, uint32_t failed_count) override {
    Raise(Listeners(), &KelvoCallback::OnSendCompleteAll, sid, receivers, receiver_count, failed,
          failed_count);
  }

  void OnAvailableMasterinfoUpdated() override {
    Raise(Listeners(), &KelvoCallback::OnAvailableMasterinfoUpdated);
  }

  void OnServantConnected(const char* uuid, const char* info, KelvoConnectionType type, bool self,
                          bool master) override {
    Raise(Listeners(), &KelvoCallback::OnServantConnected, uuid, info, type, self, master);
  }

  void OnServantConnUpdated(const char* uuid, KelvoConnectionType type) override {
    Raise(Listeners(), &KelvoCallback::OnServantConnUpdated, uuid, type);
  }

  void OnServantDisconnected(const char* uuid, int reason) override {
    Raise(Listeners(), &KelvoCallback::OnServantDisconnected, uuid, reason);
  }

  void OnSelfMasterInfoUpdated() override {
    Raise(Listeners(), &KelvoCallback::OnSelfMasterInfoUpdated);
  }

  void OnTurnSuccess(const char* turn_id) override {
    Raise(Listeners(), &KelvoCallback::OnTurnSuccess, turn_id);
  }

  void OnTurnException(const char* turn_id, int error) override {
    Raise(Listeners(), &KelvoCallback::OnTurnException, turn_id, error);
  }

 private:
  // A copy of the registered listeners, in the order in which they are called.
  virtual std::vector<KelvoCallback*> Listeners() const = 0;
};

}  // namespace kelvo::core
