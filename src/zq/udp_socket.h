#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <span>

#include "zemba/descriptor.h"

namespace kelvo::core {

inline constexpr int kNoSocket = -1;

// A UDP socket that is closed with this object unless it is borrowed or was handed out. Either
// way it stays usable through this object for as long as it is open.
class UdpSocket {
 public:
  // A non-blocking socket on all local addresses; port 0 means any.
  static std::optional<UdpSocket> Bind(uint16_t port);
  // Borrows `socket`, or for kNoSocket binds one on any port.
  static std::optional<UdpSocket> BorrowOrBind(int socket);

  int fd() const { return fd_; }
  uint16_t port() const;

  // Leaves closing to the caller.
  int HandOut() {
    owned_.release();
    return fd_;
  }

  // The part of `buffer` that the next datagram filled; empty when none waits.
  std::span<uint8_t> Receive(std::span<uint8_t> buffer, sockaddr_in& source) const;
  void Send(std::span<const uint8_t> datagram, const sockaddr_in& destination) const;

 private:
  UdpSocket(int fd, zemba::Descriptor owned) : fd_(fd), owned_(std::move(owned)) {}

  int fd_;
  zemba::Descriptor owned_;
};

inline const sockaddr* AsSockaddr(const sockaddr_in& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

// The port that a socket is bound to, or 0.
uint16_t BoundPort(int socket);

}  // namespace kelvo::core
