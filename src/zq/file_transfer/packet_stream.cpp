#include "zq/file_transfer/packet_stream.h"

#include "common/byte_order.h"

namespace kelvo::core::ft {

bool PacketStream::Send(PacketType type, std::string_view text, uint8_t flag) {
  return text.size() <= kLargestPacket && Write({.type = type,
                                                 .flag = flag,
                                                 .text = text.data(),
                                                 .text_length = static_cast<int>(text.size())});
}

bool PacketStream::SendBlock(int length) {
  return Write({.type = PacketType::kFileData, .payload_length = length, .header_only = true});
}

std::optional<ft_packet> PacketStream::Receive(const std::function<void()>& after_read) {
  return Take(after_read, Deadline::max());
}

std::optional<ft_packet> PacketStream::ReceiveBy(Deadline deadline) { return Take({}, deadline); }

std::optional<ft_packet> PacketStream::Take(const std::function<void()>& after_read,
                                            Deadline deadline) {
  const std::span buffer(incoming_);
  if (!Fill(buffer.first(kPacketHeaderSize), after_read, deadline)) return std::nullopt;
  const auto length = LoadBig<uint32_t>(reinterpret_cast<const uint8_t*>(buffer.data()));
  if (length < kPacketHeaderSize || length > kLargestPacket) return std::nullopt;
  const auto rest = buffer.first(length).subspan(kPacketHeaderSize);
  if (!Fill(rest, after_read, deadline)) return std::nullopt;

  ft_packet packet;
  if (ft_packet_read(buffer.data(), static_cast<int>(length), &packet) < 0) return std::nullopt;
  return packet;
}

bool PacketStream::Write(const ft_packet& packet) {
  if (ft_packet_write(outgoing_.data(), kLargestPacket, &packet) < 0) return false;
  const size_t length = kPacketHeaderSize + packet.text_length + packet.payload_length;
  for (auto rest = std::span(outgoing_).first(length); !rest.empty();) {
    const int count = bytes_.Write(rest);
    if (count == ByteStream::kEnded) return false;
    rest = rest.subspan(count);
  }
  return true;
}

bool PacketStream::Fill(std::span<char> rest, const std::function<void()>& after_read,
                        Deadline deadline) {
  while (!rest.empty()) {
    // Checked before every read, each of which waits a short while, so that a peer cannot stretch
    // the deadline by trickling bytes.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    const int count = bytes_.Read(rest);
    if (count == ByteStream::kEnded) return false;
    rest = rest.subspan(count);
    if (after_read) after_read();
  }
  return true;
}

}  // namespace kelvo::core::ft
