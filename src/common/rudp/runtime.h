#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "common/rudp/engine.h"
#include "common/rudp/zqrudp.h"

namespace kelvo::core::rudp {

// Counts the core's users and runs the engine while there are any. For any thread.
//
// `lifecycle_mutex_` guards the counts and is held while an engine stops, because the next must not
// start before. `engine_mutex_`, taken second, guards `engine_` and is never held that long.
class Runtime {
 public:
  // Counted apart, so that a host that stops once too often cannot stop a session's core.
  enum class User { kHost, kSession };

  static Runtime& Instance();

  bool AddUser(User user);
  bool RemoveUser(User user);

  // Null on failure. The UDP socket is made on the calling thread, in its network namespace.
  zqrudp_socket_t OpenSocket(Address local, int raw_socket, Socket::Phase phase);
  void WakeEngine();

 private:
  Runtime();

  int& CountOf(User user) { return user == User::kHost ? hosts_ : sessions_; }
  bool StartEngine();
  void StopEngine();
  void StopAtExit();

  std::mutex lifecycle_mutex_;
  int hosts_ = 0;
  int sessions_ = 0;
  std::atomic<pid_t> engine_process_ = 0;

  std::mutex engine_mutex_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace kelvo::core::rudp
