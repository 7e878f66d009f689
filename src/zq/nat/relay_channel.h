#pragma once

#include "kelvo/zq_nat.h"

namespace kelvo::core::nat {

// Sends everything on the channel of `socket`, which has adopted the TURN client's own socket,
// through the relay. From then on the channel holds a reference to `turn`, keeps its allocation
// alive and releases it on closing.
bool AttachRelay(zqrudp_socket_t socket, zq_turn* turn);

}  // namespace kelvo::core::nat
