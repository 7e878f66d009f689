#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "zemba/condition.h"
#include "zemba/zemba_log.h"

namespace zemba {

// Carries one value from the thread that sets it to any that wait. The first value wins. A waiter
// may destroy the promise as soon as it has the value, so it can live on the waiter's stack.
template <typename T>
class Promise {
 public:
  explicit Promise(bool verbose = false) : verbose_(verbose) {}
  Promise(const char* name, bool verbose) : name_(name), verbose_(verbose) {}

  void SetValue(const T& value) {
    std::lock_guard lock(mutex_);
    Log("promise setting value, name = ", " , val = ", value_);
    if (set_) {
      Log("promise set value failed, name = ", " , reason = already set");
      return;
    }
    value_ = value;
    set_ = true;
    Log("promise set value finished, name = ", ", val = ", value_);
    changed_.notify_all();
  }

  T GetValue() {
    std::unique_lock lock(mutex_);
    Log("promise waiting , name = ", " , flag = ", set_);
    changed_.wait(lock, [this] { return set_; });
    Log("promise wait finshed, name = ", " , val = ", value_);
    return value_;
  }

  // False, leaving `out` alone, when no value came within `limit`.
  bool GetValue(std::chrono::milliseconds limit, T& out) {
    std::unique_lock lock(mutex_);
    Log("promise waiting , name = ", ", flag = ", set_);
    changed_.wait_for(lock, limit, [this] { return set_; });
    Log("promise wait finshed, name = ", " , val = ", value_,
        set_ ? " , setflag = true" : " , setflag = false");
    if (set_) out = value_;
    return set_;
  }
  bool GetValue(int ms, T& out) { return GetValue(std::chrono::milliseconds(ms), out); }

 private:
  template <typename... Parts>
  void Log(const char* event, const Parts&... parts) const {
    if (verbose_) ZembaLogPrint(kLogInfo, event, name_, parts...);
  }

  const std::string name_;
  const bool verbose_;
  std::mutex mutex_;
  Condition changed_;
  bool set_ = false;
  T value_{};
};

}  // namespace zemba
