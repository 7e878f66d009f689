/*
 * Starts and stops a handle's log, keeps the started state under a lock, and remembers
 * process-wide which logger was made last. A start opens the logger first, and only then hands it
 * and the log path to their other users, so a failed start leaves those untouched and can be tried
 * again.
 */
#include "api_impl/core/logger_control.h"

#include "common/logger.h"
#include "kelvo/errors.h"
#include "kelvo/zemba/singleton.h"
#include "zemba/string_utils.h"
#include "zemba/thread_safe.h"

namespace kelvo::core {
namespace {

// Held weakly, so that the log file closes with its handle.
auto& NewestLogger() {
  return zemba::Singleton<zemba::ThreadSafe<std::weak_ptr<zemba::logger::Logger>>>::instance();
}

std::string AsUtf8(const std::string& path) {
  using zemba::StringUtils;
  if (StringUtils::IsTextUTF8(path)) return path;
  return StringUtils::UnicodeToUTF8Char(StringUtils::ANSICharToUnicode(path));
}

}  // namespace

LoggerControl::LoggerControl(std::function<void(const std::string&)> on_path)
    : on_path_(std::move(on_path)) {
  NewestLogger().write(logger_);
}

LoggerPtr LoggerControl::Newest() { return NewestLogger().read().lock(); }

int LoggerControl::StartLogger(KelvoLogLevel level, const std::string& path) {
  std::lock_guard lock(mutex_);
  // A second start leaves the running log as it is, level and path included.
  if (started_) {
    KELVO_LOG(logger_, kLogBanner, "\n{}StartLogger Duplicated {}\n", kLogSeperator, kLogSeperator);
    return kErrorInvalidState;
  }
  if (!logger_->Start(path.c_str())) return kErrorInvalidState;
  started_ = true;
  InitKelvoLoggers(logger_);
  KELVO_LOG(logger_, kLogBanner, "\n{}StartLogger{}\n", kLogSeperator, kLogSeperator);
  // Called with mutex_ held, so SetLogLevel must not lock it.
  SetLogLevel(level);
  // The logger itself was given the path in the host's own encoding.
  on_path_(AsUtf8(path));
  RouteKitLogTo(logger_);
  return kErrorNone;
}

int LoggerControl::StopLogger() {
  std::lock_guard lock(mutex_);
  if (!started_) return kErrorInvalidState;
  // Written before Stop, while the logger is still running.
  KELVO_LOG(logger_, kLogBanner, "\n{}StopLogger{}\n", kLogSeperator, kLogSeperator);
  logger_->Stop();
  started_ = false;
  return kErrorNone;
}

int LoggerControl::SetLogLevel(KelvoLogLevel level) {
  logger_->SetLogLevel(static_cast<zemba::LogLevel>(level));
  return kErrorNone;
}

}  // namespace kelvo::core
