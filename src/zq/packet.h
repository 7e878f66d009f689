// The packet that file transfers send over RUDP and NAT objects over UDP. Big-endian:
//
//   u32 total length | u8 type | u8 flag | u16 text length | key/value text | payload
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvo::core {

inline constexpr int kPacketHeaderSize = 8;

enum class PacketType : uint8_t {
  kAuth = 1,
  kAuthAnswer = 2,  // Flag 0 accepts, 1 refuses.
  kTask = 11,
  kStartPosition = 12,
  kDone = 13,
  kPaused = 14,
  kResumed = 15,
  kFileData = 31,
  kRestartFile = 32,
  kQueueEnd = 41,
  kQueueEndAnswer = 42,
  kPunchProbe = 51,
  kPunchAnswer = 52,
};

// Points at its text and payload; owns neither.
struct ft_packet {
  std::string_view text_view() const { return {text, static_cast<size_t>(text_length)}; }

  PacketType type{};
  uint8_t flag = 0;
  const char* text = nullptr;
  int text_length = 0;
  const void* payload = nullptr;
  int payload_length = 0;
  // Write the header alone, for a caller that has put the rest behind it already.
  bool header_only = false;
};

// The bytes written, or -1 when the whole packet exceeds `capacity` or its text 65535 bytes.
int ft_packet_write(void* buffer, int capacity, const ft_packet* packet);

// Returns `length`, or -1 unless the buffer holds exactly one packet. The text and payload
// pointers are set only when there is something to point at.
int ft_packet_read(const void* buffer, int length, ft_packet* packet);

// The MD5 of the bytes as 32 lowercase digits and a terminator; it identifies a file to resume.
void ft_md5_buf(const void* bytes, uint64_t length, char out[33]);

}  // namespace kelvo::core
