#include "common/logger.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <string_view>

#include "kelvo/zemba/singleton.h"
#include "zemba/thread_safe.h"
#include "zemba/zemba_log.h"

namespace zemba::logger {
namespace {

constexpr size_t kMaxFileBytes = 20 << 20;
constexpr size_t kRotatedFiles = 5;
constexpr const char* kLinePattern = "%Y-%m-%d %H:%M:%S.%e %L %t %n %v";
// Enough to tell one failure from another.
constexpr size_t kMaxReportedReason = 200;

spdlog::level::level_enum ToSinkLevel(LogLevel level) {
  return static_cast<spdlog::level::level_enum>(std::clamp(level, kLogAll, kLogBanner));
}

}  // namespace

struct Logger::File {
  std::mutex mutex;
  std::unique_ptr<spdlog::sinks::rotating_file_sink_st> sink;
};

Logger::Logger() : file_(std::make_unique<File>()) {}
Logger::~Logger() = default;

bool Logger::Start(const char* path) {
  std::lock_guard lock(file_->mutex);
  try {
    const auto name = std::filesystem::path(path != nullptr ? path : "") / kFileName;
    file_->sink = std::make_unique<spdlog::sinks::rotating_file_sink_st>(
        name.string(), kMaxFileBytes, kRotatedFiles);
    file_->sink->set_pattern(kLinePattern);
  } catch (const std::exception&) {
    file_->sink.reset();
    ReportLostLine("the log file cannot be opened");
  }
  started_ = file_->sink != nullptr;
  return started_;
}

void Logger::Stop() {
  std::lock_guard lock(file_->mutex);
  started_ = false;
  file_->sink.reset();
}

void Logger::LogInternal(const char* name, LogLevel level, const char* text) {
  if (!Passes(level) || !text) return;
  std::lock_guard lock(file_->mutex);
  if (!file_->sink) return;
  try {
    file_->sink->log(spdlog::details::log_msg(name ? name : "", ToSinkLevel(level), text));
    // The last lines before a host crashes are the ones that somebody will want to read.
    file_->sink->flush();
  } catch (const spdlog::spdlog_ex&) {
    // A full disk loses the line, and must not fill the host's output instead.
  }
}

void Logger::LogPacked(const char* name, LogLevel level, const char* format,
                       fmt::format_args args) {
  if (!format) return;
  std::string text;
  try {
    text = fmt::vformat(format, args);
  } catch (const std::exception& error) {
    text = std::string(format) + ", fmt exception " + error.what();
  }
  LogInternal(name, level, text.c_str());
}

void ReportLostLine(const char* message) noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    std::cout << "logexception " << std::string_view(error.what()).substr(0, kMaxReportedReason)
              << "," << (message ? message : "") << std::endl;
  } catch (...) {
    std::cout << "logunknowexception," << (message ? message : "") << std::endl;
  }
}

}  // namespace zemba::logger

namespace kelvo::core {
namespace {

struct CommonLoggerSlot : zemba::ThreadSafe<std::weak_ptr<zemba::logger::Logger>> {};

}  // namespace

void InitKelvoLoggers(const LoggerPtr& logger) {
  zemba::Singleton<CommonLoggerSlot>::instance().write(logger);
}

LoggerPtr CommonLogger() { return zemba::Singleton<CommonLoggerSlot>::instance().read().lock(); }

void RouteKitLogTo(const LoggerPtr& logger) {
  zemba::ZembaLog& hub = zemba::ZembaLog::instance();
  hub.set_level(kLogInfo);
  hub.set_sink([weak = std::weak_ptr(logger)](zemba::LogLevel level, const char* text) {
    if (level >= zemba::kLogAll && level <= kLogBanner) KELVO_LOG(weak.lock(), level, "{}", text);
  });
}

}  // namespace kelvo::core
