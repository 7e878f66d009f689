#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

namespace kelvo::core {

// Listeners that are not owned, each once, in the order of registration. `mutex_` guards the list;
// events go to a copy of it, so that a listener may add or clear listeners.
template <typename Listener>
class ListenerList {
 public:
  // Ignores null.
  void Add(Listener* listener) {
    const std::lock_guard lock(mutex_);
    if (listener != nullptr && std::ranges::count(listeners_, listener) == 0) {
      listeners_.push_back(listener);
    }
  }

  void Clear() {
    const std::lock_guard lock(mutex_);
    listeners_.clear();
  }

  std::vector<Listener*> Snapshot() const {
    const std::lock_guard lock(mutex_);
    return listeners_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Listener*> listeners_;
};

}  // namespace kelvo::core
