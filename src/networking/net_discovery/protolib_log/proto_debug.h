#pragma once

#include <string>

// The debug output of the multicast framing code, which holds no logger. Any thread may call these.
namespace kelvo::core {

enum ProtoDebugLevel {
  PL_FATAL,
  PL_ERROR,
  PL_WARN,
  PL_INFO,
  PL_DEBUG,
  PL_TRACE,
  PL_DETAIL,
  PL_MAX,
  // Always written, and without a label.
  PL_ALWAYS,
};

// Formats like printf. Of the labelled levels, only fatal and error lines are written.
void PLOG(ProtoDebugLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Sends the lines to `function` instead of the file; null restores the file.
void SetDebugLogFunction(void (*function)(const char* line));
// Begins writing the file, with the lines held back so far.
void SetDebugLogName(const std::string& directory, const std::string& name);
void CloseDebugLog();

}  // namespace kelvo::core
