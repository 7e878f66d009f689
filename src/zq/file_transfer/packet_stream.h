#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zq/file_transfer/byte_stream.h"
#include "zq/packet.h"

namespace kelvo::core::ft {

// Whole packets over a byte stream. Calls block until they are done or the stream has ended. For
// one thread.
class PacketStream {
 public:
  static constexpr int kLargestPacket = 32768;

  explicit PacketStream(ByteStream& bytes) : bytes_(bytes) {}

  ByteStream& bytes() const { return bytes_; }

  // False also when the packet would be too large.
  bool Send(PacketType type, std::string_view text = {}, uint8_t flag = 0);

  // File data goes out without a copy: fill the start of the space, then send that many bytes. Any
  // other send overwrites the space.
  char* block_space() { return outgoing_.data() + kPacketHeaderSize; }
  bool SendBlock(int length);

  // The packet's text and payload last until the next call. Nothing when the stream has ended or
  // holds no packet. `after_read` is called after every read, also one that brought nothing.
  std::optional<ft_packet> Receive(const std::function<void()>& after_read = {});
  // Nothing also when the whole packet is not there by `deadline`.
  std::optional<ft_packet> ReceiveBy(std::chrono::steady_clock::time_point deadline);

 private:
  using Deadline = std::chrono::steady_clock::time_point;

  std::optional<ft_packet> Take(const std::function<void()>& after_read, Deadline deadline);
  bool Write(const ft_packet& packet);
  bool Fill(std::span<char> rest, const std::function<void()>& after_read, Deadline deadline);

  ByteStream& bytes_;
  std::vector<char> outgoing_ = std::vector<char>(kLargestPacket);
  std::vector<char> incoming_ = std::vector<char>(kLargestPacket);
};

// Whether `packet` is the answer `type`, and says yes.
inline bool Confirms(const std::optional<ft_packet>& packet, PacketType type) {
  return packet && packet->type == type && packet->flag == 0;
}

}  // namespace kelvo::core::ft
