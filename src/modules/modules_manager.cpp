// Loading, finding and stopping modules.
#include "modules/modules_manager.h"

#include <algorithm>
#include <array>
#include <utility>

#include "framework/common/internal_context.h"
#include "kelvo/config_manager.h"
#include "modules/module_loader.h"

namespace kelvo::core {
namespace {

constexpr std::array kLoadableIds = {kKelvoModuleScreencast,    kKelvoModuleRemoteScreen,
                                     kKelvoModuleRemoteControl, kKelvoModuleTimeSync,
                                     kKelvoModuleAirplay,       kKelvoModuleMiracast,
                                     kKelvoModuleGooglecast};

}  // namespace

void ModulesManager::LoadAllModules() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = false;
  }
  const bool no_remote_control =
      context_.config().Lock()->remote_control_config().disable_remote_control();
  if (no_remote_control) KELVO_LOG(logger(), kLogWarning, "Disable remote controll module");
  LoadModule(kKelvoModuleRemoteScreen, nullptr);
  if (!no_remote_control) LoadModule(kKelvoModuleRemoteControl, nullptr);
  LoadModule(kKelvoModuleAirplay, nullptr);
}

int ModulesManager::LoadModule(KelvoModuleID id, AbstractModule* module) {
  if (std::ranges::count(kLoadableIds, id) == 0) {
    KELVO_LOG(logger(), kLogInfo, "Loading module ignore, moduleid = {}", id);
    return kErrorFailed;
  }
  std::unique_lock lock(mutex_);
  if (stopped_) return kErrorNotStarted;
  if (const auto taken = slots_.find(id); taken != slots_.end()) {
    return RepeatLoad(*taken->second.loader, module);
  }
  const auto loader = std::make_shared<ModuleLoader>(context_, id, module);
  slots_[id].loader = loader;
  lock.unlock();
  return Load(loader);
}

int ModulesManager::RepeatLoad(const ModuleLoader& loader, const AbstractModule* module) const {
  if (module != nullptr && module == loader.module_ptr()) {
    KELVO_LOG(logger(), kLogInfo, "Load module inited, moduleid = {}, ptr = {}", loader.module_id(),
              module);
    return kErrorNone;
  }
  KELVO_LOG(logger(), kLogInfo, "Load module mismatch, moduleid = {}, ptr/newptr = {}/{}",
            loader.module_id(), loader.module_ptr(), module);
  return kErrorInvalidState;
}

int ModulesManager::Load(const LoaderPtr& loader) {
  const KelvoModuleID id = loader->module_id();
  KELVO_LOG(logger(), kLogInfo, "Loading module , moduleid = {}", id);
  const int result = loader->LoadModule();
  if (!Publish(loader, result == kErrorNone)) {
    loader->StopModule();
    loader->Unload();
  }
  KELVO_LOG(logger(), kLogInfo, "Load module finished, ret = {}, moduleid = {}", result, id);
  return result;
}

// False when the load has failed or a stop has overtaken it: the caller then ends the loader.
bool ModulesManager::Publish(const LoaderPtr& loader, bool loaded) {
  const std::lock_guard lock(mutex_);
  const auto slot = slots_.find(loader->module_id());
  if (slot == slots_.end() || slot->second.loader != loader) return false;
  slot->second.ready = loaded;
  if (!loaded) slots_.erase(slot);
  return loaded;
}

void ModulesManager::StopAllModules() {
  KELVO_LOG(logger(), kLogInfo, "Stopping all modules");
  const std::vector<LoaderPtr> loaders = BeginStop();
  for (const LoaderPtr& loader : loaders) {
    KELVO_LOG(logger(), kLogInfo, "Begin stop module, moduleid = {}", loader->module_id());
    loader->StopModule();
    KELVO_LOG(logger(), kLogInfo, "After stop module, moduleid = {}", loader->module_id());
  }
  // Only now, since one module's `Stop` may still use another.
  for (const LoaderPtr& loader : loaders) loader->Unload();
  KELVO_LOG(logger(), kLogInfo, "All modules stop");
}

// Empties the table. A module that is still loading is left to its loading thread, which may be
// waiting for ours.
std::vector<ModulesManager::LoaderPtr> ModulesManager::BeginStop() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  std::vector<LoaderPtr> ready;
  for (const auto& [id, slot] : std::exchange(slots_, {})) {
    if (slot.ready) ready.push_back(slot.loader);
  }
  return ready;
}

template <typename Api>
Api* ModulesManager::Find(KelvoModuleID id) const {
  const std::lock_guard lock(mutex_);
  const auto slot = slots_.find(id);
  if (slot == slots_.end() || !slot->second.ready) return nullptr;
  return dynamic_cast<Api*>(slot->second.loader->module_ptr());
}

remotescreen::KelvoRemoteScreenApi* ModulesManager::GetRemoteScreenModule() const {
  return Find<remotescreen::KelvoRemoteScreenApi>(kKelvoModuleRemoteScreen);
}

remotecontrol::KelvoRemoteControlApi* ModulesManager::GetRemoteControlModule() const {
  return Find<remotecontrol::KelvoRemoteControlApi>(kKelvoModuleRemoteControl);
}

multidispatch::KelvoMultidispatchApi* ModulesManager::GetMultiDispatchModule() const {
  return Find<multidispatch::KelvoMultidispatchApi>(kKelvoModuleMultidispatch);
}

screencast::KelvoScreencastApi* ModulesManager::GetScreencastModule() const {
  return Find<screencast::KelvoScreencastApi>(kKelvoModuleScreencast);
}

timesync::KelvoTimeSyncApi* ModulesManager::GetTimeSyncModule() const {
  return Find<timesync::KelvoTimeSyncApi>(kKelvoModuleTimeSync);
}

airplay::KelvoAirplayApi* ModulesManager::GetAirplayModule() const {
  return Find<airplay::KelvoAirplayApi>(kKelvoModuleAirplay);
}

miracast::KelvoMiracastApi* ModulesManager::GetMiracastModule() const {
  return Find<miracast::KelvoMiracastApi>(kKelvoModuleMiracast);
}

googlecast::KelvoGooglecastApi* ModulesManager::GetGooglecastModule() const {
  return Find<googlecast::KelvoGooglecastApi>(kKelvoModuleGooglecast);
}

const LoggerPtr& ModulesManager::logger() const { return context_.logger(); }

}  // namespace kelvo::core
