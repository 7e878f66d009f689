#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kelvo/module.h"
#include "modules/module_context_impl.h"

namespace kelvo::core {

// Owns one module, its context and its executor. One thread after another calls `LoadModule`,
// `StopModule` and `Unload`, once each and in this order; any thread may post events meanwhile.
//
// `mutex_` guards the events that wait for `Init`. No module code runs under it.
class ModuleLoader {
 public:
  // Shared by all the modules that get it, and owns copies of its arguments.
  using Event = std::shared_ptr<const std::function<void(AbstractModule&)>>;

  // `module` is the object to adopt, or null for one from the factory of `id`.
  ModuleLoader(KelvoInternalContext& context, KelvoModuleID id, AbstractModule* module);

  // Makes the module if need be and runs its `Init`. Returns 0, or -50 when there is no module or
  // no thread for it.
  int LoadModule();
  // Runs the queued events and then the module's `Stop`, and waits for its thread to end.
  void StopModule();
  // Deletes the module, here rather than on whichever thread lets go of the loader last.
  void Unload();

  // Runs `event` on the module's thread, after `Init`. Dropped once the module has stopped.
  void Post(const Event& event);

  KelvoModuleID module_id() const { return id_; }
  AbstractModule* module_ptr() const { return module_; }
  // Whether traffic addressed to `id` is for this module.
  bool AnswersFor(int id) const;

 private:
  std::function<void()> TaskFor(const Event& event) const;
  void ReleaseHeldEvents();

  KelvoInternalContext& context_;
  const KelvoModuleID id_;
  zemba::FixedThreadPoolExecutor executor_;
  ModuleContextImpl module_context_;
  // Owned. Atomic because a second load of the id compares it while the factory may be running.
  std::atomic<AbstractModule*> module_;

  std::mutex mutex_;
  bool initialised_ = false;
  std::vector<Event> held_events_;
};

}  // namespace kelvo::core
