// Making and tuning the RUDP sockets of senders, receivers and acceptors.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/rudp/zqrudp.h"
#include "zq/kvlist.h"

namespace kelvo::core::ft {

struct Listener {
  // Null on failure.
  rudp::UniqueSocket socket;
  uint32_t port = 0;
};

// Listens on the options' port. It does so at once, so that the port can be dialled as soon as the
// owner knows it.
Listener Listen(const zq_kvlist* options);

// The next connection, whose peer is noted in `results`. Null when the time ran out or the listener
// was shut down.
rudp::UniqueSocket Accept(zqrudp_socket_t listener, int timeout_ms, zq_kvlist* results);

void ApplySegmentSize(zqrudp_socket_t socket, const zq_kvlist* options);
// The segment size and the other options that senders and receivers have in common.
void ApplyOptions(zqrudp_socket_t socket, const zq_kvlist* options);

// An option given in seconds as a timeout of the RUDP core.
int TimeoutOption(const zq_kvlist* options, const char* key, std::chrono::milliseconds shortest);

}  // namespace kelvo::core::ft
