#pragma once

#include <exception>

#include "kelvo/zemba/logger.h"

namespace kelvo::core {

// How the lines of the code that the connections share tell one kind of connection from another.
struct LinkLogStyle {
  const char* tag = "";                     // Leads every line.
  const char* word = "";                    // Follows the tag, in the lines of LINK_LOG.
  zemba::LogLevel info = kLogInfo;          // The level that informational lines are written at.
  zemba::LogLevel giving_up = kLogWarning;  // That of the lines about a wait or a dial given up.
};

struct LinkLog {
  zemba::LogLevel Level(zemba::LogLevel level) const {
    return level == kLogInfo ? style.info : level;
  }

  LoggerPtr logger;
  LinkLogStyle style;
};

// Stands in the log where the device token would.
inline constexpr const char* kMaskedToken = "***";

}  // namespace kelvo::core

// KELVO_LOG for a LinkLog.
#define LINK_LOG(log, level, message, ...)                                                       \
  KELVO_LOG((log).logger, (log).Level(level), "{}{}" message, (log).style.tag, (log).style.word, \
            ##__VA_ARGS__)

namespace kelvo::core {

// Runs one step of a connection's own thread. An exception, such as running out of memory for a
// large command, must neither end the process nor keep the connection from ending properly.
template <typename Step>
void Contain(const LinkLog& log, const char* name, Step step) {
  try {
    step();
  } catch (const std::exception& error) {
    LINK_LOG(log, kLogError, "{} exception , reason = {}", name, error.what());
  } catch (...) {
    LINK_LOG(log, kLogError, "{} exception , reason = unkown", name);
  }
}

}  // namespace kelvo::core
