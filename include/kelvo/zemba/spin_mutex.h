#pragma once

#include "kelvo/cxx17.h"

#include <atomic>
#include <thread>

#include "kelvo/export.h"

namespace zemba {

// A one-byte lock for a few loads and stores. Not recursive, and never held across a call that may
// block.
class KELVO_API SpinMutex {
 public:
  void lock() {
    // The holder may have lost its core, and spinning would keep it from getting it back.
    while (locked_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

}  // namespace zemba
