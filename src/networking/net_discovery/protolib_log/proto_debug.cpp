#include "networking/net_discovery/protolib_log/proto_debug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "networking/net_discovery/protolib_log/protolib_logger.h"

namespace kelvo::core {
namespace {

constexpr ProtoDebugLevel kDebugLevel = PL_ERROR;
constexpr size_t kMaxTextBytes = 8192;
constexpr const char* kLabels[] = {
    "Fatal: ", "Error: ", "Warn : ", "Info : ", "Debug: ", "Trace: ", "Detai: ", "Max  : ", ""};

std::atomic<void (*)(const char*)> debug_log_function = nullptr;

}  // namespace

void PLOG(ProtoDebugLevel level, const char* format, ...) {
  if (level > kDebugLevel && level != PL_ALWAYS) return;
  char text[kMaxTextBytes];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);

  const std::string line = std::string(kLabels[level]) + text;
  if (const auto function = debug_log_function.load()) {
    function(line.c_str());
  } else {
    GetProtoLibLogger().LogAsync(line);
  }
}

void SetDebugLogFunction(void (*function)(const char*)) { debug_log_function = function; }

void SetDebugLogName(const std::string& directory, const std::string& name) {
  GetProtoLibLogger().SetLogFilePathAndName(directory, name);
}

void CloseDebugLog() { GetProtoLibLogger().Stop(); }

}  // namespace kelvo::core
