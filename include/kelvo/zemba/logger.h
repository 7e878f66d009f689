#pragma once

#include "kelvo/cxx17.h"

#include <fmt/core.h>

#include <atomic>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "kelvo/export.h"
#include "kelvo/zemba/log_level.h"

namespace zemba::logger {

// The tags that a line can carry. The library's own lines carry entry 1.
inline constexpr const char* kLogNames[] = {"host", "kelvo"};
// Frames the start and stop banners.
inline constexpr const char* kLogSeperator = "==============================";

// Writes the lines of one API object to a rotating file. Any thread may call any operation.
class KELVO_API Logger {
 public:
  using LogLevel = zemba::LogLevel;

  static constexpr const char* kFileName = "kelvo_core.log";

  Logger();
  ~Logger();

  // Appends to kFileName in the folder `path`, which is made if need be, and tells whether the
  // file could be opened. Lines are dropped before this, after Stop, and when it could not.
  bool Start(const char* path);
  void Stop();
  void SetLogLevel(LogLevel level) { level_.store(level, std::memory_order_relaxed); }

  // Whether a line of this level would be written, so that nobody formats one in vain.
  bool Passes(LogLevel level) const {
    return started_.load(std::memory_order_relaxed) &&
           level >= level_.load(std::memory_order_relaxed);
  }

  // Fills the "{}" of `format`. A format that does not fit its arguments is logged as it stands.
  template <typename... Args>
  void Log(const char* name, LogLevel level, const char* format, const Args&... args) {
    if (Passes(level)) LogFormattable(name, level, format, Formattable(args)...);
  }

  // A null text is dropped, and a null name is empty. So is a null format in Log.
  void LogInternal(const char* name, LogLevel level, const char* text);

 private:
  struct File;

  // Enumerations print as numbers, and what fmt does not know through its stream operator.
  template <typename T>
  static decltype(auto) Formattable(const T& value) {
    if constexpr (std::is_enum_v<T>) {
      return +static_cast<std::underlying_type_t<T>>(value);
    } else if constexpr (std::is_convertible_v<const T&, const char*>) {
      return static_cast<const char*>(value);
    } else if constexpr (std::is_pointer_v<T>) {
      return static_cast<const void*>(value);
    } else if constexpr (fmt::is_formattable<T>::value) {
      return value;
    } else {
      std::ostringstream text;
      text << value;
      return text.str();
    }
  }

  template <typename... Args>
  void LogFormattable(const char* name, LogLevel level, const char* format, const Args&... args) {
    LogPacked(name, level, format, fmt::make_format_args(args...));
  }

  void LogPacked(const char* name, LogLevel level, const char* format, fmt::format_args args);

  std::atomic<bool> started_{false};
  std::atomic<LogLevel> level_{kLogAll};
  const std::unique_ptr<File> file_;
};

// What follows the last slash or backslash of `path`.
constexpr std::string_view BaseName(std::string_view path) {
  return path.substr(path.find_last_of("/\\") + 1);
}

// Says on standard output why the line `message` was lost, in a few hundred bytes at most: the
// exception may quote a text of any length. Call it while handling the exception.
KELVO_API void ReportLostLine(const char* message) noexcept;

}  // namespace zemba::logger

namespace kelvo::core {

using LoggerPtr = std::shared_ptr<zemba::logger::Logger>;
using zemba::kLogBanner;
using zemba::kLogDetail;
using zemba::kLogError;
using zemba::kLogInfo;
using zemba::kLogWarning;
using zemba::logger::kLogNames;
using zemba::logger::kLogSeperator;

}  // namespace kelvo::core

// Logs "[file:line] " and `message`, a literal whose "{}" take the further arguments. `sink` points
// to a Logger or is null. The arguments are evaluated only if the line passes. Never throws.
#define KELVO_LOG(sink, level, message, ...)                                                    \
  do {                                                                                          \
    if (const auto& kelvo_log_sink = (sink); kelvo_log_sink && kelvo_log_sink->Passes(level)) { \
      try {                                                                                     \
        kelvo_log_sink->Log(::zemba::logger::kLogNames[1], level, "[{}:{}] " message,           \
                            ::zemba::logger::BaseName(__FILE__), __LINE__, ##__VA_ARGS__);      \
      } catch (...) {                                                                           \
        ::zemba::logger::ReportLostLine(message);                                               \
      }                                                                                         \
    }                                                                                           \
  } while (false)
