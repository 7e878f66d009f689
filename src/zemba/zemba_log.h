#pragma once

#include <atomic>
#include <functional>
#include <sstream>

#include "kelvo/zemba/log_level.h"
#include "zemba/thread_safe.h"

namespace zemba {

// Where the kit's own classes log, since they hold no logger. Silent until it is given a sink. Any
// thread may use it; the sink runs outside its lock.
class ZembaLog {
 public:
  using LogLevel = zemba::LogLevel;
  using Sink = std::function<void(LogLevel, const char*)>;

  static ZembaLog& instance();

  void set_sink(Sink sink);
  void set_level(LogLevel level) { level_ = level; }

  bool Passes(LogLevel level) const { return has_sink_ && level >= level_; }
  void Write(LogLevel level, const char* text) const;

 private:
  ThreadSafe<Sink> sink_;
  std::atomic<bool> has_sink_ = false;
  std::atomic<LogLevel> level_ = kLogBanner;
};

// Logs its parts, joined by blanks.
template <typename First, typename... Rest>
void ZembaLogPrint(LogLevel level, const First& first, const Rest&... rest) {
  const ZembaLog& hub = ZembaLog::instance();
  if (!hub.Passes(level)) return;
  std::ostringstream text;
  text << first;
  ((text << ' ' << rest), ...);
  hub.Write(level, text.str().c_str());
}

}  // namespace zemba
