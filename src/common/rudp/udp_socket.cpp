#include "common/rudp/udp_socket.h"

#include <sys/socket.h>

#include <cstring>

namespace kelvo::core::rudp {
namespace {

// A full window of every connection passes through one socket. The system may grant less.
constexpr int kSystemBufferSize = 4 << 20;

// A message header with room for the local address of one datagram.
struct Message {
  Message(sockaddr_in remote_address, Bytes bytes)
      : remote(remote_address), data{const_cast<uint8_t*>(bytes.data()), bytes.size()} {
    header.msg_name = &remote;
    header.msg_namelen = sizeof(remote);
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
  }
  Message(const Message&) = delete;

  uint32_t LocalIp() {
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item; item = CMSG_NXTHDR(&header, item)) {
      if (item->cmsg_level != IPPROTO_IP || item->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(item), sizeof(info));
      return ntohl(info.ipi_addr.s_addr);
    }
    return 0;
  }

  void SetLocalIp(uint32_t ip) {
    if (ip == 0) {
      // An unspecified source would override the address that the socket is bound to.
      header.msg_control = nullptr;
      header.msg_controllen = 0;
      return;
    }
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(ip);
    auto* item = reinterpret_cast<cmsghdr*>(control);
    item->cmsg_level = IPPROTO_IP;
    item->cmsg_type = IP_PKTINFO;
    item->cmsg_len = CMSG_LEN(sizeof(info));
    std::memcpy(CMSG_DATA(item), &info, sizeof(info));
  }

  sockaddr_in remote;
  iovec data;
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr header{};
};

bool SetSocketOption(int socket, int level, int option, int value) {
  return setsockopt(socket, level, option, &value, sizeof(value)) == 0;
}

bool Prepare(int socket) {
  SetSocketOption(socket, SOL_SOCKET, SO_RCVBUF, kSystemBufferSize);
  SetSocketOption(socket, SOL_SOCKET, SO_SNDBUF, kSystemBufferSize);
  return SetSocketOption(socket, IPPROTO_IP, IP_PKTINFO, 1);
}

bool IsIpv4Datagram(int socket) {
  int type = 0;
  socklen_t type_size = sizeof(type);
  sockaddr_storage local{};
  socklen_t local_size = sizeof(local);
  return getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &type_size) == 0 && type == SOCK_DGRAM &&
         getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
         local.ss_family == AF_INET;
}

}  // namespace

zemba::Descriptor BindUdpSocket(Address local) {
  zemba::Descriptor udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in native = local.ToNative();
  if (udp.get() < 0 || !Prepare(udp.get()) ||
      bind(udp.get(), reinterpret_cast<const sockaddr*>(&native), sizeof(native)) != 0) {
    return zemba::Descriptor();
  }
  return udp;
}

zemba::Descriptor AdoptUdpSocket(int raw_socket) {
  return IsIpv4Datagram(raw_socket) && Prepare(raw_socket) ? zemba::Descriptor(raw_socket)
                                                           : zemba::Descriptor();
}

uint16_t LocalPortOf(int socket) {
  sockaddr_in local{};
  socklen_t size = sizeof(local);
  getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size);
  return Address::From(local).port;
}

std::optional<Datagram> ReceiveDatagram(int socket, std::span<uint8_t> buffer) {
  Message message({}, buffer);
  const ssize_t size = recvmsg(socket, &message.header, MSG_DONTWAIT);
  if (size < 0) return std::nullopt;
  if (message.header.msg_flags & MSG_TRUNC) return Datagram{};
  const Address source = Address::From(message.remote);
  return Datagram{{source, source, message.LocalIp()}, buffer.first(static_cast<size_t>(size))};
}

void SendDatagram(int socket, const Path& path, Bytes bytes) {
  Message message(path.next_hop.ToNative(), bytes);
  message.SetLocalIp(path.local_ip);
  sendmsg(socket, &message.header, MSG_DONTWAIT);
}

}  // namespace kelvo::core::rudp
