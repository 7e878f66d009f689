#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kelvo/module_apis.h"
#include "kelvo/types.h"
#include "kelvo/zemba/logger.h"

namespace kelvo::core {

class AbstractModule;
class Body;
class CmdData;
class KelvoInternalContext;
class ModuleLoader;

// The plug-in modules of one context: loads them, hands them the session's events and stops them.
//
// Any thread may call it. `mutex_` guards the table of loaders, and no module code runs under it.
// An event is copied and queued for each module in the order of their ids; the caller never waits.
// The context calls `StopAllModules` before it destroys the manager.
class ModulesManager {
 public:
  explicit ModulesManager(KelvoInternalContext& context) : context_(context) {}

  // Loads the remote-screen, remote-control and AirPlay modules from their factories, and admits
  // other modules again after a stop.
  void LoadAllModules();
  // Adopts `module`, or makes one with the factory of `id` when it is null, and runs its `Init`.
  // Returns 0, also when this very object is loaded already. The object stays the caller's after
  // -1 (no such id), -5 (the id is taken) and -7 (after `StopAllModules`); -50 means that there
  // is no factory or that it gave nothing.
  int LoadModule(KelvoModuleID id, AbstractModule* module);
  // Stops each module after its queued events, then deletes them all. Not on a module's thread.
  void StopAllModules();

  // Null unless such a module is loaded and initialised. Valid until `StopAllModules`.
  remotescreen::KelvoRemoteScreenApi* GetRemoteScreenModule() const;
  remotecontrol::KelvoRemoteControlApi* GetRemoteControlModule() const;
  multidispatch::KelvoMultidispatchApi* GetMultiDispatchModule() const;
  screencast::KelvoScreencastApi* GetScreencastModule() const;
  timesync::KelvoTimeSyncApi* GetTimeSyncModule() const;
  airplay::KelvoAirplayApi* GetAirplayModule() const;
  miracast::KelvoMiracastApi* GetMiracastModule() const;
  googlecast::KelvoGooglecastApi* GetGooglecastModule() const;

  void OnCmdArrive(const CmdData& cmd);
  // These two reach only the module that answers for the body's first module id.
  void OnModuleCmdArrive(const Body& body);
  void OnModuleStreamArrive(const Body& body);

  void OnTaskSendProgress(int64_t sid, const std::map<std::string, int64_t>& progress,
                          int64_t total);
  void OnTaskSendException(int64_t sid, const std::string& receiver, int error,
                           const std::string& message);
  void OnTaskSendComplete(int64_t sid, const std::string& receiver);
  void OnTaskSendCompleteAll(int64_t sid, const std::set<std::string>& receivers,
                             const std::set<std::string>& failed);

  void OnServantConnected(const std::string& uuid, const std::string& info,
                          KelvoConnectionType type, bool self, bool master);
  void OnServantConnUpdated(const std::string& uuid, KelvoConnectionType type);
  void OnServantDisconnected(const std::string& uuid, int reason);
  void OnServantNetworkStatus(const std::map<std::string, KelvoNetworkStatus>& statuses);

  void OnConnectionAvailable(KelvoConnectionType type);
  void OnConnectionChanged(KelvoConnectionType type);
  void OnConnectionClosed(int reason);
  void OnConnectionFailed(int reason);
  void OnNetworkStatus(KelvoNetworkStatus status);

 private:
  using LoaderPtr = std::shared_ptr<ModuleLoader>;

  struct Slot {
    LoaderPtr loader;
    // False while the loading thread still runs the factory or `Init`.
    bool ready = false;
  };

  // Needs `mutex_`.
  int RepeatLoad(const ModuleLoader& loader, const AbstractModule* module) const;
  int Load(const LoaderPtr& loader);
  bool Publish(const LoaderPtr& loader, bool loaded);
  std::vector<LoaderPtr> BeginStop();
  template <typename Api>
  Api* Find(KelvoModuleID id) const;
  std::vector<LoaderPtr> Loaders() const;
  std::vector<LoaderPtr> LoadersFor(int module_id) const;
  const LoggerPtr& logger() const;

  KelvoInternalContext& context_;

  mutable std::mutex mutex_;
  // A loader enters before its module is made, which reserves the id and keeps the events that
  // arrive meanwhile.
  std::map<KelvoModuleID, Slot> slots_;
  // From a stop until the next start. Nobody would stop a module that came in between.
  bool stopped_ = false;
};

}  // namespace kelvo::core
