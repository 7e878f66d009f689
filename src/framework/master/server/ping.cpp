#include "kelvo/ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

#include "zemba/clock.h"
#include "zemba/descriptor.h"

namespace kelvo::core {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kReplyWait{1000};
constexpr uint8_t kTypeEchoReply = 0;
constexpr uint8_t kTypeEchoRequest = 8;
constexpr int kPatternSize = 32;
constexpr size_t kFirstDataWordOffset = 28;

using Datagram = std::array<uint8_t, 320>;

// In host byte order, since the target returns every field as it came.
struct Echo {
  uint8_t type;
  uint8_t code;
  uint16_t checksum;
  uint16_t identifier;
  uint16_t sequence;
  uint32_t sent_ms;
  std::array<char, kPatternSize> pattern;
};
static_assert(sizeof(Echo) == 44);

uint16_t Checksum(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint64_t sum = 0;
  for (; size >= sizeof(uint16_t); size -= sizeof(uint16_t), bytes += sizeof(uint16_t)) {
    uint16_t word;
    std::memcpy(&word, bytes, sizeof(word));
    sum += word;
  }
  if (size > 0) sum += *bytes;
  while (sum > UINT16_MAX) sum = (sum >> 16) + (sum & UINT16_MAX);
  return static_cast<uint16_t>(~sum);
}

Echo NextRequest() {
  static std::atomic<uint16_t> next_number{1};
  const uint16_t number = next_number++;
  Echo request{.type = kTypeEchoRequest,
               .identifier = number,
               .sequence = number,
               .sent_ms = static_cast<uint32_t>(getTickCount())};
  std::iota(request.pattern.begin(), request.pattern.end(), ' ');
  request.checksum = Checksum(&request, sizeof(request));
  return request;
}

std::optional<sockaddr_in> Resolve(const std::string& host) {
  const addrinfo hints{.ai_family = AF_INET};
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  sockaddr_in address;
  std::memcpy(&address, found->ai_addr, sizeof(address));
  freeaddrinfo(found);
  return address;
}

long Send(int fd, const Echo& request, const sockaddr_in& to) {
  return sendto(fd, &request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&to),
                sizeof(to));
}

long Receive(int fd, Datagram& datagram, sockaddr_in* from) {
  socklen_t size = sizeof(*from);
  return recvfrom(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(from),
                  &size);
}

int WaitReadable(int fd, zemba::TimePoint deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - zemba::Clock::now());
    if (left <= milliseconds::zero()) return 0;
    pollfd watched{.fd = fd, .events = POLLIN};
    const int ready = poll(&watched, 1, static_cast<int>(left.count()));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// A raw socket hears every ICMP packet of the host, so the source alone proves nothing.
bool ReceiveReplyTo(int fd, const Echo& request, const sockaddr_in& target) {
  Datagram datagram{};
  sockaddr_in from{};
  const long size = Receive(fd, datagram, &from);
  const long ip_header_size = (datagram[0] & 0x0F) * 4;
  if (size < ip_header_size + static_cast<long>(sizeof(Echo))) return false;
  Echo reply;
  std::memcpy(&reply, datagram.data() + ip_header_size, sizeof(reply));
  return from.sin_addr.s_addr == target.sin_addr.s_addr && reply.type == kTypeEchoReply &&
         reply.identifier == request.identifier && reply.sequence == request.sequence;
}

enum class Outcome { kAnswered, kLost, kFailed };

Outcome Attempt(int fd, const sockaddr_in& target) {
  const zemba::TimePoint deadline = zemba::Clock::now() + kReplyWait;
  const Echo request = NextRequest();
  if (Send(fd, request, target) < 0) return Outcome::kFailed;
  for (;;) {
    const int ready = WaitReadable(fd, deadline);
    if (ready <= 0) return ready == 0 ? Outcome::kLost : Outcome::kFailed;
    if (ReceiveReplyTo(fd, request, target)) return Outcome::kAnswered;
  }
}

_tag_PingRetInfo Summarise(const std::vector<uint32_t>& reply_times, int attempts) {
  _tag_PingRetInfo summary;
  if (attempts < 1) return summary;
  const auto lost = static_cast<float>(attempts - static_cast<int>(reply_times.size()));
  summary.loss = lost * 100 / static_cast<float>(attempts);
  if (reply_times.empty()) return summary;
  summary.minimum = std::ranges::min(reply_times);
  summary.maximum = std::ranges::max(reply_times);
  summary.average = std::accumulate(reply_times.begin(), reply_times.end(), 0u) / attempts;
  return summary;
}

}  // namespace

bool ping(int count, const std::string& host, _tag_PingRetInfo& ret) {
  const std::optional<sockaddr_in> target = Resolve(host);
  if (!target) return false;
  const zemba::Descriptor icmp(
      socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!icmp) {
    std::puts("create raw socket error");
    return false;
  }
  char ip[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &target->sin_addr, ip, sizeof(ip));

  std::vector<uint32_t> reply_times;
  for (int done = 0; done < count; ++done) {
    const int64_t started_ms = getTickCount();
    const Outcome outcome = Attempt(icmp.get(), *target);
    if (outcome == Outcome::kFailed) return false;
    if (outcome == Outcome::kLost) {
      std::printf("replay [%d] from %s TimeOut\n", done + 1, ip);
      continue;
    }
    reply_times.push_back(static_cast<uint32_t>(getTickCount() - started_ms));
    std::printf("Reply[%d] from : %s: bytes=%d time=%ums TTL=0\n", done + 1, ip, kPatternSize,
                reply_times.back());
  }
  ret = Summarise(reply_times, count);
  return true;
}

long sendEchoRequest(long sock, sockaddr_in* to) {
  if (!to) return -1;
  return Send(static_cast<int>(sock), NextRequest(), *to);
}

int waitForEchoReply(long sock) {
  return WaitReadable(static_cast<int>(sock), zemba::Clock::now() + kReplyWait);
}

unsigned recvEchoReply(long sock, sockaddr_in* from, unsigned char*) {
  Datagram datagram{};
  if (Receive(static_cast<int>(sock), datagram, from) < 0) return ~0u;
  uint32_t word;
  std::memcpy(&word, datagram.data() + kFirstDataWordOffset, sizeof(word));
  return __builtin_bswap32(word);
}

unsigned short inCksum(unsigned short* data, int len) {
  return Checksum(data, data ? std::max(len, 0) : 0);
}

int64_t getTickCount() { return zemba::MonotonicMilliseconds(); }

void errMsgShow(const char*) {}

}  // namespace kelvo::core
