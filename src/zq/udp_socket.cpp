#include "zq/udp_socket.h"

#include <algorithm>

#include "common/rudp/udp_socket.h"
#include "kelvo/zq_net.h"

namespace kelvo::core {

std::optional<UdpSocket> UdpSocket::Bind(uint16_t port) {
  zemba::Descriptor socket(zq_udp_socket_create(port));
  const int fd = socket.get();
  if (!socket || zq_socket_set_nonblocking(fd, 1) != 0) return std::nullopt;
  return UdpSocket(fd, std::move(socket));
}

std::optional<UdpSocket> UdpSocket::BorrowOrBind(int socket) {
  return socket == kNoSocket ? Bind(0) : UdpSocket(socket, zemba::Descriptor());
}

uint16_t UdpSocket::port() const { return BoundPort(fd_); }

std::span<uint8_t> UdpSocket::Receive(std::span<uint8_t> buffer, sockaddr_in& source) const {
  socklen_t source_length = sizeof source;
  const int count = zq_recvfrom(fd_, buffer.data(), static_cast<int>(buffer.size()),
                                reinterpret_cast<sockaddr*>(&source), &source_length);
  return buffer.first(static_cast<size_t>(std::max(count, 0)));
}

void UdpSocket::Send(std::span<const uint8_t> datagram, const sockaddr_in& destination) const {
  zq_sendto(fd_, datagram.data(), static_cast<int>(datagram.size()), AsSockaddr(destination),
            sizeof destination);
}

uint16_t BoundPort(int socket) { return rudp::LocalPortOf(socket); }

}  // namespace kelvo::core
