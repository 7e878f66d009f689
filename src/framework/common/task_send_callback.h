#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "kelvo/errors.h"

namespace kelvo::core {

// Hears the outcome of each receiver of a send: 0, or the error with which it failed.
using SendNotify = std::function<void(const char* receiver, KelvoError error)>;

// Receives the events of a tracked send on the context's "callback" thread, with no lock held.
class TaskSendCallback {
 public:
  virtual ~TaskSendCallback() = default;

  virtual void OnTaskSendProgress(int64_t sid, const std::map<std::string, int64_t>& progress,
                                  int64_t total) = 0;
  virtual void OnTaskSendException(int64_t sid, const std::string& uid, int error,
                                   const std::string& message) = 0;
  virtual void OnTaskSendComplete(int64_t sid, const std::string& uid) = 0;
  // Raised once for each attempt. `receivers` holds all of them, `failed` included.
  virtual void OnTaskSendCompleteAll(int64_t sid, const std::set<std::string>& receivers,
                                     const std::set<std::string>& failed, int error) = 0;
};

}  // namespace kelvo::core
