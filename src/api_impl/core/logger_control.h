#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "kelvo/types.h"
#include "kelvo/zemba/logger.h"

namespace kelvo::core {

// The logger of a handle. Any thread may call it. `mutex_` guards `started_`; it is not the lock of
// the modes, so a listener can use the logger while a stop waits for that listener.
class LoggerControl {
 public:
  // `on_path` is given the folder of each start, in UTF-8.
  explicit LoggerControl(std::function<void(const std::string&)> on_path);

  // The logger of the handle that was made last, or null once that is gone.
  static LoggerPtr Newest();

  const LoggerPtr& logger() const { return logger_; }

  int StartLogger(KelvoLogLevel level, const std::string& path);
  int StopLogger();
  int SetLogLevel(KelvoLogLevel level);

 private:
  const std::function<void(const std::string&)> on_path_;
  const LoggerPtr logger_ = std::make_shared<zemba::logger::Logger>();
  std::mutex mutex_;
  bool started_ = false;
};

}  // namespace kelvo::core
