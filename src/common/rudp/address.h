#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <compare>
#include <cstdint>
#include <string>

namespace kelvo::core::rudp {

// An IPv4 address and port in host byte order.
struct Address {
  uint32_t ip = 0;
  uint16_t port = 0;

  static Address From(const sockaddr_in& native) {
    return {ntohl(native.sin_addr.s_addr), ntohs(native.sin_port)};
  }

  sockaddr_in ToNative() const {
    sockaddr_in native{};
    native.sin_family = AF_INET;
    native.sin_addr.s_addr = htonl(ip);
    native.sin_port = htons(port);
    return native;
  }

  std::string ToString() const {
    const in_addr native{htonl(ip)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &native, text, sizeof(text));
    return std::string(text) + ':' + std::to_string(port);
  }

  auto operator<=>(const Address&) const = default;
};

// How datagrams travel between us and one peer.
struct Path {
  Address peer;
  Address next_hop;       // the peer itself, or its relay
  uint32_t local_ip = 0;  // the address that the peer dialled; 0 lets the system choose
};

}  // namespace kelvo::core::rudp
