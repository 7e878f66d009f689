#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "zq/packet.h"

namespace kelvo::core::nat {

// A probe or its answer. The numbers stay texts, because an answer repeats them byte for byte.
struct PunchMessage {
  // Nothing unless the datagram is a packet of the punching range with a token other than 0.
  static std::optional<PunchMessage> Decode(std::span<const uint8_t> datagram);

  // The part of `buffer` that the packet fills; empty when it does not fit.
  std::span<uint8_t> Encode(std::span<uint8_t> buffer) const;

  uint64_t token_number() const;

  PacketType type;
  std::string auth;
  std::string timestamp;
  std::string token;
  // Where the datagram is going, as its sender sees that address.
  std::string destination;
};

}  // namespace kelvo::core::nat
