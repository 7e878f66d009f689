// The wire format. A datagram is an SCTP packet with two fields of its common header put to better
// use, since UDP already has ports and a checksum:
//
//   0  magic (in place of the ports), unlike the start of any STUN or punch datagram
//   4  SCTP verification tag
//   8  conversation (in place of the checksum), drawn by the side that dials
//  12  SCTP chunks
//
// The conversation tells a new connection from an earlier one between the same two addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/rudp/byte_queue.h"

namespace kelvo::core::rudp {

inline constexpr size_t kPacketHeaderSize = 12;
inline constexpr size_t kDataChunkHeaderSize = 16;
inline constexpr size_t kChunkAlignment = 4;
// Leaves room for the headers of common tunnels within an Ethernet frame.
inline constexpr size_t kMaxDatagramSize = 1400;

// Nothing when the datagram is not one of ours. The other functions need at least a header.
std::optional<uint32_t> ConversationOf(Bytes datagram);
// Whether a datagram of ours asks for a new connection.
bool OpensConversation(Bytes datagram);

void ToWireHeader(std::span<uint8_t> packet, uint32_t conversation);
void ToSctpHeader(std::span<uint8_t> datagram, uint16_t source_port, uint16_t destination_port);
uint16_t DestinationPortOf(Bytes packet);

// Removes the first chunk, with its padding, from `chunks`. Empty when none is left.
Bytes TakeChunk(Bytes& chunks);

struct DataChunk {
  uint32_t sequence_number;
  uint16_t stream_bytes;
};
std::optional<DataChunk> AsDataChunk(Bytes chunk);

}  // namespace kelvo::core::rudp
