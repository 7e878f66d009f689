#include "networking/net_discovery/lan_broadcast/receive_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/socket_utils.h"

namespace kelvo::core {
namespace {

// What is not dotted IPv4 gives an address that can be neither bound nor joined.
in_addr ToAddress(const std::string& ip) {
  constexpr uint32_t kReserved = 0xF0000000;
  return {htonl(SocketUtils::ParseIpv4(ip).value_or(kReserved))};
}

}  // namespace

bool ReceiveSocket::Open() {
  fd_ = zemba::Descriptor(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  return KeepOpenIf(is_open() && SocketUtils::SetSocketReuse(fd_.get(), true));
}

bool ReceiveSocket::AllowBroadcast() {
  const int on = 1;
  return KeepOpenIf(setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0);
}

bool ReceiveSocket::Bind(const std::string& ip, uint16_t port) {
  const sockaddr_in local = {
      .sin_family = AF_INET, .sin_port = htons(port), .sin_addr = ToAddress(ip)};
  return KeepOpenIf(bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0);
}

bool ReceiveSocket::JoinGroup(const std::string& group, const std::string& local_ip) {
  const auto join_on = [&](in_addr interface) {
    const ip_mreq request = {.imr_multiaddr = ToAddress(group), .imr_interface = interface};
    return setsockopt(fd_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
  };
  const bool by_route = join_on({htonl(INADDR_ANY)});
  const bool on_adaptor = join_on(ToAddress(local_ip));
  return KeepOpenIf(by_route || on_adaptor);
}

std::optional<ReceiveSocket::Datagram> ReceiveSocket::Receive(std::span<char> buffer) {
  if (!is_open()) return std::nullopt;
  sockaddr_in source{};
  socklen_t source_size = sizeof source;
  const ssize_t size = recvfrom(fd_.get(), buffer.data(), buffer.size(), 0,
                                reinterpret_cast<sockaddr*>(&source), &source_size);
  if (size < 0) return errno == EAGAIN ? std::nullopt : std::optional(Datagram());
  return Datagram{{buffer.data(), static_cast<size_t>(size)},
                  SocketUtils::FormatIpv4(ntohl(source.sin_addr.s_addr))};
}

bool ReceiveSocket::KeepOpenIf(bool succeeded) {
  if (succeeded) return true;
  error_ = SocketUtils::GetErrorString();
  fd_ = zemba::Descriptor();
  return false;
}

}  // namespace kelvo::core
