/*
 * Switches a handle between its master and servant engines. Starts, stops and the shutdown go
 * through Exclusively, which refuses some callers and serialises the rest. A start first stops
 * whatever runs, then adds the listener, then sets the mode and starts the engine. Readers without
 * the lock go by the atomic mode, so it is set before an engine starts and cleared before one
 * stops.
 */
#include "api_impl/core/mode_control.h"

namespace kelvo::core {

ModeControl::ModeControl(const LoggerPtr& logger) : logger_(logger) {
  master_.set_logger(logger);
  servant_.set_logger(logger);
}

template <typename Change>
int ModeControl::Exclusively(Change change) {
  // In a child of a fork, the lock may be held by a thread that was not copied.
  if (IsOwnThread() || inherited()) return kErrorInvalidState;
  std::lock_guard lock(mutex_);
  // Marks this thread as an own one for the length of the change, so a listener called on it that
  // calls Stop gets kErrorInvalidState instead of waiting for a mutex its own thread holds.
  const zemba::ThreadOwner::Scope own(threads_);
  return change();
}

template <typename Engine>
int ModeControl::Start(Mode mode, Engine& engine) {
  // Listeners and modules are called during the start, and expect to find their mode running.
  mode_ = mode;
  const int result = engine.Start();
  if (result != kErrorNone) mode_ = Mode::kIdle;
  return result;
}

int ModeControl::StartMaster(KelvoMasterCallback* listener) {
  return Exclusively([&] {
    StopRunning();
    if (listener) master_.context().master_callback().add_master_callback(listener);
    return Start(Mode::kMaster, master_);
  });
}

int ModeControl::StartServant(KelvoServantCallbackV2* listener) {
  KELVO_LOG(logger_, kLogInfo, "StartServant called");
  return Exclusively([&] {
    StopRunning();
    if (listener) servant_.context().servant_callback().add_servant_callback(listener);
    return Start(Mode::kServant, servant_);
  });
}

int ModeControl::Stop() {
  return Exclusively([this] { return StopRunning(); });
}

int ModeControl::StopRunning() {
  KELVO_LOG(logger_, kLogInfo, "Stop called");
  // Stays so when nothing runs: Stop reports that to its caller, while the starts ignore it.
  int result = kErrorInvalidState;
  switch (mode_.exchange(Mode::kIdle)) {
    case Mode::kMaster:
      master_.context().ClearListeners();
      result = master_.Stop();
      KELVO_LOG(logger_, kLogInfo, "StopMaster end");
      break;
    case Mode::kServant:
      servant_.context().BeginToStop();
      servant_.context().ClearListeners();
      result = servant_.Stop();
      KELVO_LOG(logger_, kLogInfo, "StopServant end");
      break;
    case Mode::kIdle:
      KELVO_LOG(logger_, kLogInfo, "Stop end");
      break;
  }
  return result;
}

void ModeControl::Shutdown() {
  Exclusively([this] {
    const Mode former = mode_.exchange(Mode::kIdle);
    if (former == Mode::kMaster) master_.Stop();
    if (former == Mode::kServant) servant_.Stop();
    // Outside the mode tests, because the relay can run with no mode started.
    servant_.StopAirPlayMdnsRelay();
    return kErrorNone;
  });
}

int ModeControl::LoadModule(KelvoModuleID id, AbstractModule* module) {
  const auto load = [&] {
    KelvoInternalContext* const context = running();
    return context ? context->module_manager().LoadModule(id, module) : kErrorNotStarted;
  };
  // An own thread loads without the lock, which a start or stop may be holding while it waits for
  // that thread.
  return IsOwnThread() ? load() : Exclusively(load);
}

int ModeControl::StartAirPlayMdnsRelay(const std::string& wanid) {
  // The relay's thread calls listeners and a stop joins it, so it must count as an own thread.
  const zemba::ThreadOwner::Scope own(threads_);
  return servant_.StartAirPlayMdnsRelay(wanid);
}

KelvoInternalContext* ModeControl::running() {
  // Read once, so that both tests judge the same value while another thread changes it.
  const Mode mode = mode_;
  if (mode == Mode::kMaster) return &master_.context();
  if (mode == Mode::kServant) return &servant_.context();
  return nullptr;
}

KelvoInternalContext& ModeControl::running_or_servant() {
  if (IsMaster()) return master_.context();
  return servant_.context();
}

}  // namespace kelvo::core
