#pragma once

#include <mutex>
#include <utility>

#include "kelvo/zemba/spin_mutex.h"

namespace zemba {

// A small value that any thread may read or replace. The former value dies outside the lock.
template <typename T, typename Lock = SpinMutex>
class ThreadSafe {
 public:
  ThreadSafe() = default;
  explicit ThreadSafe(T value) : value_(std::move(value)) {}

  T read() const {
    std::lock_guard guard(lock_);
    return value_;
  }

  void write(T value) { exchange(std::move(value)); }

  T exchange(T value) {
    std::lock_guard guard(lock_);
    return std::exchange(value_, std::move(value));
  }

 private:
  mutable Lock lock_;
  T value_{};
};

}  // namespace zemba
