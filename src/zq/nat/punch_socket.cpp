#include "zq/nat/punch_socket.h"

namespace kelvo::core::nat {

std::span<const uint8_t> PunchSocket::Receive(sockaddr_in& source) {
  return Apply(transforms_.receive, udp_.Receive(plain_, source));
}

void PunchSocket::Send(const PunchMessage& message, const sockaddr_in& destination) {
  const auto datagram = Apply(transforms_.send, message.Encode(plain_));
  if (!datagram.empty()) udp_.Send(datagram, destination);
}

std::span<const uint8_t> PunchSocket::Apply(zqnat_transform transform,
                                            std::span<const uint8_t> datagram) {
  if (!transform || datagram.empty()) return datagram;
  const int capacity = static_cast<int>(transformed_.size());
  int length = 0;
  transform(transforms_.nat, transforms_.context, datagram.data(),
            static_cast<int>(datagram.size()), transformed_.data(), capacity, &length);
  if (length < 0 || length > capacity) return {};
  return std::span(transformed_).first(static_cast<size_t>(length));
}

}  // namespace kelvo::core::nat
