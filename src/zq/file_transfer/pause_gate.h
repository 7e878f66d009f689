#pragma once

#include <condition_variable>
#include <mutex>

namespace kelvo::core::ft {

// Where the sender's thread waits while its owner has paused it. For any thread; `mutex_` guards
// the state.
class PauseGate {
 public:
  bool paused() const {
    const std::lock_guard lock(mutex_);
    return paused_;
  }

  void SetPaused(bool paused) { Set(paused_, paused); }
  void Stop() { Set(stopped_, true); }

  // False when a stop came instead.
  bool AwaitResume() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !paused_ || stopped_; });
    return !paused_;
  }

 private:
  void Set(bool& flag, bool value) {
    const std::lock_guard lock(mutex_);
    flag = value;
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool stopped_ = false;
};

}  // namespace kelvo::core::ft
