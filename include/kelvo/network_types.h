#pragma once

#include "kelvo/cxx17.h"

namespace kelvo::core {

// The kind of network adaptor that a connection runs on. The numbers travel between peers.
enum AdaptorType : int {
  kAdaptorGeneric = 0,  // An ordinary adaptor; the host's own adaptors are listed as this.
  kAdaptorWired = 1,
  kAdaptorUnknown = 2,  // The peer did not say.
  kAdaptorWireless = 3,
  kAdaptorTurnRelay = 4,
};

// The way in which an address of a master is reached. The numbers travel between peers.
enum KelvoChannelType : int {
  kChannelTcp = 0,
  kChannelRudp = 1,
  kChannelTurn = 2,     // TCP through a relay; the address carries the master's WAN id.
  kChannelRudpNat = 3,  // Reliable UDP from outside the master's LAN.
};

}  // namespace kelvo::core
