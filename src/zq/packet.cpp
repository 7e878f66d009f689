#include "zq/packet.h"

#include <algorithm>

#include "common/byte_order.h"
#include "kelvo/zq_net.h"
#include "zq/digest/md5.h"

namespace kelvo::core {
namespace {

constexpr int kTypeOffset = 4;
constexpr int kFlagOffset = 5;
constexpr int kTextLengthOffset = 6;

}  // namespace

int ft_packet_write(void* buffer, int capacity, const ft_packet* packet) {
  const int text_length = packet->text_length;
  const int payload_length = packet->payload_length;
  if (text_length < 0 || text_length > UINT16_MAX || payload_length < 0) return -1;
  const int64_t total = int64_t{kPacketHeaderSize} + text_length + payload_length;
  if (total > capacity) return -1;

  auto* bytes = static_cast<uint8_t*>(buffer);
  StoreBig(static_cast<uint32_t>(total), bytes);
  bytes[kTypeOffset] = static_cast<uint8_t>(packet->type);
  bytes[kFlagOffset] = packet->flag;
  StoreBig(static_cast<uint16_t>(text_length), bytes + kTextLengthOffset);
  if (packet->header_only) return kPacketHeaderSize;

  uint8_t* payload = std::copy_n(packet->text, text_length, bytes + kPacketHeaderSize);
  std::copy_n(static_cast<const uint8_t*>(packet->payload), payload_length, payload);
  return static_cast<int>(total);
}

int ft_packet_read(const void* buffer, int length, ft_packet* packet) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (length < kPacketHeaderSize) return -1;
  if (LoadBig<uint32_t>(bytes) != static_cast<uint32_t>(length)) return -1;
  const int text_length = LoadBig<uint16_t>(bytes + kTextLengthOffset);
  const int payload_length = length - kPacketHeaderSize - text_length;
  if (payload_length < 0) return -1;

  const char* text = static_cast<const char*>(buffer) + kPacketHeaderSize;
  packet->type = PacketType{bytes[kTypeOffset]};
  packet->flag = bytes[kFlagOffset];
  packet->text_length = text_length;
  packet->payload_length = payload_length;
  if (text_length > 0) packet->text = text;
  if (payload_length > 0) packet->payload = text + text_length;
  return length;
}

void ft_md5_buf(const void* bytes, uint64_t length, char out[33]) {
  uint8_t digest[kMd5Size];
  crypto_md5_generate(digest, bytes, length);
  sys_convert_to_hex(digest, kMd5Size, out, 2 * kMd5Size);
  out[2 * kMd5Size] = '\0';
}

}  // namespace kelvo::core
