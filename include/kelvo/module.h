// What a host needs to write a plug-in module. The library opens no file to find one: the host puts
// a factory into `ModCreations` before it starts a mode, or hands an object to `LoadModule` while a
// mode runs. Build with the CMake target `kelvo::module` or the pkg-config module `kelvo-module`.
#pragma once

#include "kelvo/cxx17.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "kelvo/export.h"
#include "kelvo/module_apis.h"
#include "kelvo/module_context.h"
#include "kelvo/types.h"
#include "kelvo/zemba/singleton.h"

namespace kelvo::core {

// A module. It also derives from the interface of its kind in "kelvo/module_apis.h".
//
// Lifetime: the library owns a module from the moment it is loaded, and deletes it when the mode
// stops, after every module's `Stop`. A new start needs a new object.
//
// Thread: `Init` runs on the thread that loads the module. Everything else runs afterwards on the
// module's own executor, one call at a time and in the order of the events. No lock of the library
// is held meanwhile, so a module may call anything but a start or a stop of the mode.
//
// Pointers: texts, bytes and containers are valid only during the call, and no text is null.
class KELVO_API AbstractModule {
 public:
  virtual ~AbstractModule();

  // Called once; the result is ignored. A module that a start loads is initialised before the
  // session runs, so sends from here are refused, and the module getters don't show it yet.
  virtual int Init() { return 0; }
  // The last call, after the queued events. The executor's timers have been dropped.
  virtual void Stop() {}

  // A command that the library does not handle itself. Every module gets it.
  virtual void OnCmdArrive(uint8_t /*op*/, uint16_t /*cmd*/, int64_t /*sid*/,
                           const char* /*sender*/, const char* /*data*/, size_t /*len*/,
                           int /*error*/, const char* /*error_msg*/) {}
  // What a peer's `SendModuleCmd` or `SendModuleStream` addressed to this module's id.
  virtual void OnModuleCmdArrive(int64_t /*sid*/, const char* /*sender*/, int /*module_id*/,
                                 int /*second_module_id*/, const char* /*data*/, size_t /*len*/) {}
  virtual void OnModuleStreamArrive(int64_t /*sid*/, const char* /*sender*/, int /*module_id*/,
                                    int /*second_module_id*/, const char* /*data*/,
                                    size_t /*len*/) {}

  // The send events that the application hears, whoever began the send. `SendModuleCmd` reports to
  // its completion function instead.
  virtual void OnSendProgress(int64_t /*sid*/, const std::map<std::string, int64_t>& /*progress*/,
                              int64_t /*total*/) {}
  virtual void OnSendException(int64_t /*sid*/, const char* /*receiver*/, int /*error*/,
                               const char* /*message*/) {}
  virtual void OnSendComplete(int64_t /*sid*/, const char* /*receiver*/) {}
  // `receivers` holds all of them, `failed` included.
  virtual void OnSendCompleteAll(int64_t /*sid*/, const std::set<std::string>& /*receivers*/,
                                 const std::set<std::string>& /*failed*/) {}

  // As in "kelvo/callbacks.h", except that a module hears of a departure without delay.
  virtual void OnServantConnected(const char* /*uuid*/, const char* /*info*/,
                                  KelvoConnectionType /*type*/, bool /*self*/, bool /*master*/) {}
  virtual void OnServantConnUpdated(const char* /*uuid*/, KelvoConnectionType /*type*/) {}
  virtual void OnServantDisconnected(const char* /*uuid*/, int /*reason*/) {}
  // On a master only.
  virtual void OnServantNetworkStatus(
      const std::map<std::string, KelvoNetworkStatus>& /*statuses*/) {}

  // On a servant only: the events of its connection to the master.
  virtual void OnConnectionAvailable(KelvoConnectionType /*type*/) {}
  virtual void OnConnectionFailed(int /*reason*/) {}
  virtual void OnConnectionUpdated(KelvoConnectionType /*type*/) {}
  virtual void OnConnectionClosed(int /*reason*/) {}
  virtual void OnNetworkStatus(KelvoNetworkStatus /*status*/) {}

 protected:
  // Set before `Init`, and valid until the module's destructor has returned.
  ModuleContext* context() const { return context_; }

 private:
  friend class ModuleLoader;

  ModuleContext* context_ = nullptr;
};

// The factories of the process. Each start calls those of the remote-screen, remote-control and
// AirPlay modules, on its caller's thread; `LoadModule` with a null object calls any of them. A
// factory returns an object made with `new`, or null. Write the entries only while no mode runs:
//
//   ModCreationsSingleton::instance().airplay = []() -> AbstractModule* { return new MyAirplay; };
struct KELVO_API ModCreations {
  using Factory = AbstractModule* (*)();

  Factory screencast = nullptr;
  Factory remote_screen = nullptr;
  Factory remote_control = nullptr;
  Factory reserved = nullptr;
  Factory airplay = nullptr;
};

using ModCreationsSingleton = zemba::SingletonLazy<ModCreations, zemba::SpinMutex>;

}  // namespace kelvo::core

// The library holds the one instance; a copy in the host's binary would never be read.
extern template class zemba::SingletonLazy<kelvo::core::ModCreations, zemba::SpinMutex>;
