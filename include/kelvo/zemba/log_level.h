#pragma once

#include "kelvo/cxx17.h"

#include <cstdint>

namespace zemba {

// How much a log line matters. A threshold lets through its own level and those above it.
enum LogLevel : int32_t {
  kLogAll = 0,
  kLogDetail = 1,
  kLogInfo = 2,
  kLogWarning = 3,
  kLogError = 4,
  // Start and stop banners, and failures that keep a component from starting.
  kLogBanner = 5,
};

}  // namespace zemba
