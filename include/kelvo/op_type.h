#pragma once

#include "kelvo/cxx17.h"

#include <cstdint>

namespace kelvo::core {

// What a package is for: the `op` field of its header.
enum class OpType : uint8_t {
  kRequest = 1,
  // An answer, or the acknowledgement of a request.
  kResponse = 2,
  kHeartbeat = 3,
  kHeartbeatAck = 4,
};

}  // namespace kelvo::core
