#include "modules/module_loader.h"

#include <utility>

#include "framework/common/call_host.h"
#include "framework/common/internal_context.h"

namespace kelvo::core {
namespace {

ModCreations::Factory FactoryOf(KelvoModuleID id) {
  const ModCreations& factories = ModCreationsSingleton::instance();
  switch (id) {
    case kKelvoModuleScreencast:
      return factories.screencast;
    case kKelvoModuleRemoteScreen:
      return factories.remote_screen;
    case kKelvoModuleRemoteControl:
      return factories.remote_control;
    case kKelvoModuleAirplay:
      return factories.airplay;
    default:
      return nullptr;
  }
}

}  // namespace

ModuleLoader::ModuleLoader(KelvoInternalContext& context, KelvoModuleID id, AbstractModule* module)
    : context_(context), id_(id), module_context_(context, executor_), module_(module) {}

int ModuleLoader::LoadModule() {
  const bool handed_over = module_ != nullptr;
  if (const auto factory = FactoryOf(id_); !handed_over && factory != nullptr) {
    CallHost([&] { module_ = factory(); });
  }
  AbstractModule* const module = module_;
  KELVO_LOG(context_.logger(), kLogInfo, "LoadModule , modid = {}, instance = {}", id_, module);
  if (module == nullptr || !executor_.Start(1)) {
    // A host deletes the module that was refused.
    if (handed_over) module_ = nullptr;
    return kErrorUnsupported;
  }

  executor_.set_on_run_before_stop([module] { CallHost([module] { module->Stop(); }); });
  module->context_ = &module_context_;
  CallHost([module] { module->Init(); });
  ReleaseHeldEvents();
  return kErrorNone;
}

void ModuleLoader::StopModule() {
  executor_.ClearTimeoutFun();
  executor_.Stop(/*drain=*/true);
  // A timer that was running during the first call has armed itself again, and may own parts of the
  // module.
  executor_.ClearTimeoutFun();
}

void ModuleLoader::Unload() { delete module_.exchange(nullptr); }

void ModuleLoader::Post(const Event& event) {
  std::unique_lock lock(mutex_);
  if (!initialised_) {
    held_events_.push_back(event);
    return;
  }
  lock.unlock();
  executor_.SubmitRun(TaskFor(event));
}

bool ModuleLoader::AnswersFor(int id) const {
  return id == id_ || (id_ == kKelvoModuleScreencast && id == kKelvoModuleScreencastAlias);
}

std::function<void()> ModuleLoader::TaskFor(const Event& event) const {
  return [this, event] { CallHost([&] { (*event)(*module_); }); };
}

void ModuleLoader::ReleaseHeldEvents() {
  const std::lock_guard lock(mutex_);
  for (const Event& event : std::exchange(held_events_, {})) executor_.Submit(TaskFor(event));
  initialised_ = true;
}

}  // namespace kelvo::core
