#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvo::core {

// The ways an announcement travels between the hosts of a LAN. Each has its own socket on either
// side, so a network that drops one kind of traffic still lets the others through.
enum class Carrier : uint8_t {
  // By unicast to every host of a /24 network, for switches that drop broadcasts.
  kSweep,
  // To the subnet's broadcast address.
  kBroadcast,
  // To one host. A sweep and the answer to a query arrive alike.
  kUnicast,
  // Inside a text on the SSDP group.
  kSsdp,
  // To a group named after the /24 network, in NORM framing.
  kMulticast,
};

// For tables with an entry for each carrier. The last carrier above counts them.
inline constexpr size_t kCarrierCount = static_cast<size_t>(Carrier::kMulticast) + 1;

}  // namespace kelvo::core
