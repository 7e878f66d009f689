#pragma once

#include <poll.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/zq_net.h"
#include "support/waiting.h"
#include "zq/address_text.h"
#include "zq/udp_socket.h"

namespace kelvo::test {

inline sockaddr_in Address(const std::string& text) {
  sockaddr_in address{};
  core::ft_parser_addr2(text.c_str(), &address);
  return address;
}

inline std::string Hex(std::string_view bytes) {
  std::string text(2 * bytes.size(), ' ');
  sys_convert_to_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text.data(),
                     text.size());
  return text;
}

// Spaces are skipped.
inline std::string FromHex(std::string hex) {
  std::erase(hex, ' ');
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// A socket through which a test plays the peer or the server.
class UdpPeer {
 public:
  int fd() const { return socket_.fd(); }
  std::string port() const { return std::to_string(socket_.port()); }

  void Send(std::string_view bytes, const sockaddr_in& to) const {
    socket_.Send({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, to);
  }

  std::optional<std::string> Receive(Duration limit = kPatience) const {
    pollfd readable{fd(), POLLIN};
    if (poll(&readable, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    std::array<uint8_t, 4096> buffer;
    sockaddr_in source;
    const auto datagram = socket_.Receive(buffer, source);
    return std::string(datagram.begin(), datagram.end());
  }

 private:
  core::UdpSocket socket_ = core::UdpSocket::Bind(0).value();
};

}  // namespace kelvo::test
