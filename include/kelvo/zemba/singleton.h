#pragma once

#include "kelvo/cxx17.h"

#include <atomic>
#include <mutex>

#include "kelvo/export.h"
#include "kelvo/zemba/spin_mutex.h"

namespace zemba {

// The process's one T, made on first use. It is never destroyed, so threads that still run while
// the process exits can go on using it.
template <typename T>
class Singleton {
 public:
  static T& instance() {
    static T* const object = new T();
    return *object;
  }
};

// Like Singleton, but its owner may destroy the object, and a host shares it with the library when
// T is exported.
template <typename T, typename Lock = SpinMutex>
class KELVO_API SingletonLazy {
 public:
  // Any thread. T's constructor must not use this singleton.
  static T& instance() {
    if (T* object = peek()) return *object;
    std::lock_guard<Lock> guard(lck_);
    T* object = peek();
    if (object == nullptr) {
      object = new T();
      instance_.store(object, std::memory_order_release);
    }
    return *object;
  }

  // The object, or null while there is none.
  static T* peek() { return instance_.load(std::memory_order_acquire); }

  // Destroys the object, outside the lock. The next `instance` makes a new one.
  static void Destroy() {
    std::unique_lock<Lock> guard(lck_);
    T* object = instance_.exchange(nullptr, std::memory_order_acq_rel);
    guard.unlock();
    delete object;
  }

 private:
  static inline std::atomic<T*> instance_{nullptr};
  static inline Lock lck_;
};

}  // namespace zemba
