#include "common/rudp/packet.h"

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

template <typename T>
T ReadBigEndian(Bytes bytes, size_t offset) {
  T value = 0;
  for (uint8_t byte : bytes.subspan(offset, sizeof(T))) value = static_cast<T>(value << 8 | byte);
  return value;
}

template <typename T>
void WriteBigEndian(std::span<uint8_t> bytes, size_t offset, T value) {
  for (size_t i = sizeof(T); i-- > 0; value >>= 8) bytes[offset + i] = static_cast<uint8_t>(value);
}

}  // namespace

std::optional<uint32_t> ConversationOf(Bytes datagram) {
  if (datagram.size() < kPacketHeaderSize + kChunkHeaderSize) return std::nullopt;
  if (ReadBigEndian<uint32_t>(datagram, 0) != kMagic) return std::nullopt;
  return ReadBigEndian<uint32_t>(datagram, kConversationOffset);
}

bool OpensConversation(Bytes datagram) { return datagram[kPacketHeaderSize] == kInitChunkType; }

void ToWireHeader(std::span<uint8_t> packet, uint32_t conversation) {
  WriteBigEndian(packet, 0, kMagic);
  WriteBigEndian(packet, kConversationOffset, conversation);
}

void ToSctpHeader(std::span<uint8_t> datagram, uint16_t source_port, uint16_t destination_port) {
  WriteBigEndian(datagram, 0, source_port);
  WriteBigEndian(datagram, kDestinationPortOffset, destination_port);
  WriteBigEndian(datagram, kConversationOffset, uint32_t{0});
}

uint16_t DestinationPortOf(Bytes packet) {
  return ReadBigEndian<uint16_t>(packet, kDestinationPortOffset);
}

Bytes TakeChunk(Bytes& chunks) {
  if (chunks.size() < kChunkHeaderSize) return {};
  const size_t length = ReadBigEndian<uint16_t>(chunks, kChunkLengthOffset);
  const size_t padded = (length + kChunkAlignment - 1) / kChunkAlignment * kChunkAlignment;
  const Bytes chunk = chunks.first(std::min(padded, chunks.size()));
  chunks = chunks.subspan(chunk.size());
  return chunk;
}

std::optional<DataChunk> AsDataChunk(Bytes chunk) {
  if (chunk.size() < kDataChunkHeaderSize || chunk[0] != kDataChunkType) return std::nullopt;
  const auto length = ReadBigEndian<uint16_t>(chunk, kChunkLengthOffset);
  return DataChunk{ReadBigEndian<uint32_t>(chunk, kSequenceNumberOffset),
                   static_cast<uint16_t>(length - kDataChunkHeaderSize)};
}

}  // namespace kelvo::core::rudp
