#include "common/socket_utils.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/interface_list.h"

namespace kelvo::core::SocketUtils {
namespace {

struct Subnet {
  uint32_t base;
  uint32_t mask;

  bool Contains(uint32_t address) const { return (address & mask) == (base & mask); }
};

constexpr Subnet kLoopback{0x7F000000, 0xFF000000};
constexpr Subnet kPrivateSubnets[] = {
    {0x0A000000, 0xFF000000}, {0xAC100000, 0xFFF00000}, {0xC0A80000, 0xFFFF0000}};

template <typename T>
bool SetOption(int socket, int name, const T& value) {
  return setsockopt(socket, SOL_SOCKET, name, &value, sizeof value) == 0;
}

timeval ToTimeval(std::chrono::microseconds time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  return {.tv_sec = seconds.count(), .tv_usec = (time - seconds).count()};
}

}  // namespace

std::optional<uint32_t> ParseIpv4(const std::string& ip) {
  in_addr address{};
  if (ip.find('\0') != std::string::npos || inet_pton(AF_INET, ip.c_str(), &address) != 1) {
    return std::nullopt;
  }
  return ntohl(address.s_addr);
}

std::string FormatIpv4(uint32_t address) {
  const in_addr wire{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &wire, text, sizeof text);
  return text;
}

bool IsReachableIp(const std::string& ip) {
  const auto address = ParseIpv4(ip);
  return address && *address != INADDR_ANY && !kLoopback.Contains(*address);
}

bool IsInnerIp(const std::string& ip) {
  const auto address = ParseIpv4(ip);
  return address && std::ranges::any_of(kPrivateSubnets, [&](const Subnet& subnet) {
           return subnet.Contains(*address);
         });
}

bool IsIpSameSegment(const std::string& ip, const std::string& other_ip, const std::string& mask) {
  const auto base = ParseIpv4(ip);
  const auto other = ParseIpv4(other_ip);
  const auto bits = ParseIpv4(mask);
  return base && other && bits && Subnet{*base, *bits}.Contains(*other);
}

std::string GetIpFirst3(const std::string& ip) {
  return ParseIpv4(ip) ? ip.substr(0, ip.rfind('.')) : std::string();
}

bool SharesFirst3(const std::string& ip, const std::vector<std::string>& local_ips) {
  const std::string prefix = GetIpFirst3(ip);
  return !prefix.empty() && std::ranges::any_of(local_ips, [&](const std::string& local_ip) {
    return GetIpFirst3(local_ip) == prefix;
  });
}

std::vector<std::string> GetLocalIps() {
  const InterfaceList interfaces;
  std::vector<std::string> ips;
  for (const ifaddrs* entry : interfaces.OfFamily(AF_INET)) {
    if ((entry->ifa_flags & (IFF_UP | IFF_LOOPBACK)) != IFF_UP) continue;
    ips.push_back(FormatIpv4(ntohl(Ipv4Of(entry->ifa_addr).s_addr)));
  }
  return ips;
}

int GetErrorCode() { return errno; }

std::string GetErrorString() { return std::generic_category().message(GetErrorCode()); }

bool SetSocketTimeo(int socket, std::chrono::milliseconds send_timeout,
                    std::chrono::milliseconds receive_timeout) {
  return SetOption(socket, SO_SNDTIMEO, ToTimeval(send_timeout)) &&
         SetOption(socket, SO_RCVTIMEO, ToTimeval(receive_timeout));
}

bool SetSocketReuse(int socket, bool reuse) { return SetOption(socket, SO_REUSEADDR, int{reuse}); }

}  // namespace kelvo::core::SocketUtils
