#include <fcntl.h>

#include <cerrno>
#include <span>
#include <utility>

#include "common/byte_order.h"
#include "common/interface_list.h"
#include "common/os/rnd.h"
#include "kelvo/zq_nat.h"
#include "kelvo/zq_net.h"
#include "zq/address_text.h"
#include "zq/udp_socket.h"

using namespace kelvo::core;

namespace {

constexpr uint16_t k6to4Prefix = 0x2002;
constexpr uint32_t kTeredoPrefix = 0x20010000;

int LastFailure() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? ZQ_SOCKET_AGAIN : -1;
}

msghdr GatherMessage(const iovec* entries, size_t count, const sockaddr* address,
                     socklen_t address_length) {
  msghdr message{};
  message.msg_name = const_cast<sockaddr*>(address);
  message.msg_namelen = address_length;
  message.msg_iov = const_cast<iovec*>(entries);
  message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count);
  return message;
}

}  // namespace

int zq_udp_socket_create(uint16_t port) {
  zemba::Descriptor udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  return udp && bind(udp.get(), AsSockaddr(any), sizeof any) == 0 ? udp.release() : -1;
}

void zq_socket_close(int socket) { const zemba::Descriptor closed(socket); }

int zq_socket_set_nonblocking(int socket, int on) {
  return fcntl(socket, F_SETFL, on ? O_NONBLOCK : 0) < 0 ? -1 : 0;
}

int zq_recvfrom(int socket, void* buffer, int length, sockaddr* from, socklen_t* from_length) {
  if (length < 0 || (!buffer && length > 0)) return -1;
  const ssize_t count = recvfrom(socket, buffer, static_cast<size_t>(length), 0, from, from_length);
  return count < 0 ? LastFailure() : static_cast<int>(count);
}

int zq_sendto(int socket, const void* buffer, int length, const sockaddr* to, socklen_t to_length) {
  if (length < 0 || (!buffer && length > 0)) return -1;
  const ssize_t count =
      sendto(socket, buffer, static_cast<size_t>(length), MSG_NOSIGNAL, to, to_length);
  if (count < 0) return LastFailure();
  return count == length ? length : -1;
}

int zq_get_local_addrlist(int /*socket*/, uint16_t port, sockaddr_in* out, int max) {
  if (!out) return 0;
  const InterfaceList interfaces;
  int count = 0;
  for (const ifaddrs* entry : interfaces.OfFamily(AF_INET)) {
    const sockaddr_in address{AF_INET, htons(port), Ipv4Of(entry->ifa_addr), {}};
    if (count < max && ClassOf(address) == ZQNAT_ADDR_INNER) out[count++] = address;
  }
  return count;
}

int zq_addr_cmp(const sockaddr_in* a, const sockaddr_in* b) {
  if (!a || !b) return -1;
  return a->sin_addr.s_addr == b->sin_addr.s_addr && a->sin_port == b->sin_port ? 0 : -1;
}

ssize_t net_sock_readv(int socket, iovec* entries, size_t count, sockaddr* from,
                       socklen_t* from_length) {
  if (!entries && count > 0) return -1;
  msghdr message = GatherMessage(entries, count, from, from_length ? *from_length : 0);
  const ssize_t result = recvmsg(socket, &message, 0);
  if (from_length) *from_length = message.msg_namelen;
  return result;
}

ssize_t net_sock_writev(int socket, const iovec* entries, size_t count, const sockaddr* to,
                        socklen_t to_length) {
  if (!entries && count > 0) return -1;
  const msghdr message = GatherMessage(entries, count, to, to_length);
  return sendmsg(socket, &message, MSG_NOSIGNAL);
}

void net_iovec_free_data(iovec* entries, size_t count) {
  if (!entries) return;
  for (iovec& entry : std::span(entries, count)) rnd_free(std::exchange(entry.iov_base, nullptr));
}

int net_ipv6_address_is_tunneled(const uint8_t address[16]) {
  if (!address) return 0;
  return LoadBig<uint16_t>(address) == k6to4Prefix || LoadBig<uint32_t>(address) == kTeredoPrefix;
}
