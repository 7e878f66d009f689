#pragma once

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "framework/master/kelvo_master.h"
#include "framework/servant/kelvo_servant.h"
#include "zemba/thread_owner.h"

namespace kelvo::core {

// The two engines of a handle, of which at most one runs. Any thread may call it.
//
// `mutex_` lets one start, stop or module hand-over happen at a time. A stop holds it while it
// joins the handle's own threads, so those never take it. All other calls only read `mode_`, and
// may therefore reach an engine that is still starting or already stopping, which then refuses
// them.
class ModeControl {
 public:
  explicit ModeControl(const LoggerPtr& logger);

  // A `listener` is added between the stop and the start, where no other stop can unregister it.
  int StartMaster(KelvoMasterCallback* listener = nullptr);
  int StartServant(KelvoServantCallbackV2* listener = nullptr);
  int Stop();
  // The last call: stops without unregistering the listeners first.
  void Shutdown();
  int LoadModule(KelvoModuleID id, AbstractModule* module);
  // In any mode, and also on an own thread.
  int StartAirPlayMdnsRelay(const std::string& wanid);

  // Whether this is the copy in the child of a fork, where the threads to join do not exist and
  // the sockets are still the parent's.
  bool inherited() const { return process_ != getpid(); }
  // Whether the caller is a thread that a stop would join, or is inside a start or a stop.
  bool IsOwnThread() const { return threads_.OwnsThisThread(); }
  bool IsMaster() const { return mode_ == Mode::kMaster; }
  // Null while no mode runs.
  KelvoInternalContext* running();
  // The servant's context keeps its session-id seed and the master's clock between runs.
  KelvoInternalContext& running_or_servant();

  KelvoMaster& master() { return master_; }
  KelvoServant& servant() { return servant_; }

 private:
  enum class Mode { kIdle, kMaster, kServant };

  // Runs `change` as the only one, or returns -5 on an own thread and in the child of a fork.
  template <typename Change>
  int Exclusively(Change change);
  // These two need `mutex_`.
  template <typename Engine>
  int Start(Mode mode, Engine& engine);
  int StopRunning();

  const LoggerPtr logger_;
  const pid_t process_ = getpid();
  const zemba::ThreadOwner threads_;
  std::mutex mutex_;
  std::atomic<Mode> mode_ = Mode::kIdle;
  KelvoMaster master_;
  KelvoServant servant_;
};

}  // namespace kelvo::core
