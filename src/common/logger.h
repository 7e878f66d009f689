#pragma once

#include "kelvo/zemba/logger.h"

namespace kelvo::core {

// Names the logger for code that belongs to no API object. It is held weakly.
void InitKelvoLoggers(const LoggerPtr& logger);
// That logger, or null.
LoggerPtr CommonLogger();

// Sends the kit's lines of level 2 and above to `logger`, for as long as it lives.
void RouteKitLogTo(const LoggerPtr& logger);

}  // namespace kelvo::core
