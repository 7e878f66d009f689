/*
 * Translates in place between the SCTP header that the stack uses and the header on the wire, and
 * reads chunks out of a packet. For an arriving datagram ConversationOf comes first, since later
 * reads rely on its size check. The destination port of an outgoing packet must be read before
 * ToWireHeader puts the magic over it.
 */
#include "common/rudp/packet.h"

#include "common/byte_order.h"

namespace kelvo::core::rudp {
namespace {

constexpr uint32_t kMagic = 0xD24B5201;

constexpr size_t kDestinationPortOffset = 2;
constexpr size_t kConversationOffset = 8;

constexpr size_t kChunkHeaderSize = 4;
constexpr size_t kChunkLengthOffset = 2;
constexpr size_t kSequenceNumberOffset = 4;
constexpr uint8_t kDataChunkType = 0;
constexpr uint8_t kInitChunkType = 1;

}  // namespace

std::optional<uint32_t> ConversationOf(Bytes datagram) {
  if (datagram.size() < kPacketHeaderSize + kChunkHeaderSize) return std::nullopt;
  if (LoadBig<uint32_t>(datagram.data()) != kMagic) return std::nullopt;
  return LoadBig<uint32_t>(&datagram[kConversationOffset]);
}

bool OpensConversation(Bytes datagram) { return datagram[kPacketHeaderSize] == kInitChunkType; }

void ToWireHeader(std::span<uint8_t> packet, uint32_t conversation) {
  StoreBig(kMagic, packet.data());
  StoreBig(conversation, &packet[kConversationOffset]);
}

void ToSctpHeader(std::span<uint8_t> datagram, uint16_t source_port, uint16_t destination_port) {
  StoreBig(source_port, datagram.data());
  StoreBig(destination_port, &datagram[kDestinationPortOffset]);
  StoreBig(uint32_t{0}, &datagram[kConversationOffset]);
}

uint16_t DestinationPortOf(Bytes packet) {
  return LoadBig<uint16_t>(&packet[kDestinationPortOffset]);
}

Bytes TakeChunk(Bytes& chunks) {
  if (chunks.size() < kChunkHeaderSize) return {};
  const size_t length = LoadBig<uint16_t>(&chunks[kChunkLengthOffset]);
  // Rounds up to the alignment, so a length of 17 takes 20 bytes. The cut below covers a last
  // chunk that comes without its padding.
  const size_t padded = (length + kChunkAlignment - 1) / kChunkAlignment * kChunkAlignment;
  const Bytes chunk = chunks.first(std::min(padded, chunks.size()));
  chunks = chunks.subspan(chunk.size());
  return chunk;
}

std::optional<DataChunk> AsDataChunk(Bytes chunk) {
  if (chunk.size() < kDataChunkHeaderSize || chunk[0] != kDataChunkType) return std::nullopt;
  // The span counts padding too, hence the length field: 1017 gives 1001 stream bytes, though the
  // span holds 1020.
  const auto length = LoadBig<uint16_t>(&chunk[kChunkLengthOffset]);
  return DataChunk{LoadBig<uint32_t>(&chunk[kSequenceNumberOffset]),
                   static_cast<uint16_t>(length - kDataChunkHeaderSize)};
}

}  // namespace kelvo::core::rudp
