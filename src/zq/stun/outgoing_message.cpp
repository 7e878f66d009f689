#include "zq/stun/outgoing_message.h"

#include <algorithm>

#include "zq/udp_socket.h"

int turn_udp_send(int socket, const sockaddr* to, socklen_t to_length, const iovec* entries,
                  size_t count) {
  return static_cast<int>(net_sock_writev(socket, entries, count, to, to_length));
}

int turn_send_message(int socket, const sockaddr* to, socklen_t to_length, size_t /*total_length*/,
                      const iovec* entries, size_t count) {
  return turn_udp_send(socket, to, to_length, entries, count);
}

namespace kelvo::core::stun {

OutgoingMessage::OutgoingMessage(turn_msg_builder* create_header, const TransactionId& id)
    : header_(create_header(0, id.data(), pieces_.data())), intact_(header_ != nullptr) {}

void OutgoingMessage::Sign(const Key& key) {
  intact_ = intact_ && turn_add_message_integrity(pieces_.data(), &count_, key.data(), key.size(),
                                                  /*with_fingerprint=*/1) == 0;
}

bool OutgoingMessage::SendTo(int socket, const sockaddr_in& destination) const {
  return intact_ && turn_send_message(socket, AsSockaddr(destination), sizeof destination, size(),
                                      pieces_.data(), count_) >= 0;
}

size_t OutgoingMessage::CopyTo(std::span<uint8_t> buffer) const {
  if (!intact_ || size() > buffer.size()) return 0;
  uint8_t* end = buffer.data();
  for (const iovec& piece : std::span(pieces_).first(count_)) {
    end = std::copy_n(static_cast<const uint8_t*>(piece.iov_base), piece.iov_len, end);
  }
  return size();
}

size_t OutgoingMessage::size() const {
  size_t total = 0;
  for (const iovec& piece : std::span(pieces_).first(count_)) total += piece.iov_len;
  return total;
}

}  // namespace kelvo::core::stun
