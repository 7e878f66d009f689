#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <syslog.h>

#include <iostream>

#include "common/socket_utils.h"
#include "networking/net_monitor/platform_network.h"

namespace kelvo::core {
namespace {

using InterfaceList = std::unique_ptr<ifaddrs, decltype(&freeifaddrs)>;

// Null on failure.
InterfaceList ReadInterfaceList() {
  ifaddrs* first = nullptr;
  return {getifaddrs(&first) == 0 ? first : nullptr, freeifaddrs};
}

bool HasFamily(const sockaddr* address, int family) {
  return address != nullptr && address->sa_family == family;
}

std::string Dotted(const sockaddr* address) {
  if (!HasFamily(address, AF_INET)) return {};
  const in_addr ip = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  return SocketUtils::FormatIpv4(ntohl(ip.s_addr));
}

// The list has one link-layer entry for each device.
std::string FindHardwareAddress(const ifaddrs* list, const std::string& device) {
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (!HasFamily(entry->ifa_addr, AF_PACKET) || entry->ifa_name != device) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != ETH_ALEN) break;
    return fmt::format("{:02X}", fmt::join(link->sll_addr, link->sll_addr + ETH_ALEN, "."));
  }
  return {};
}

}  // namespace

std::vector<InterfaceAddress> ListInterfaceAddresses() {
  const InterfaceList list = ReadInterfaceList();
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if ((entry->ifa_flags & IFF_UP) == 0 || !HasFamily(entry->ifa_addr, AF_INET)) continue;
    InterfaceAddress address{entry->ifa_name, Dotted(entry->ifa_addr), Dotted(entry->ifa_netmask)};
    address.mac = FindHardwareAddress(list.get(), address.device());
    address.broadcast = Dotted(entry->ifa_broadaddr);
    address.running = (entry->ifa_flags & IFF_RUNNING) != 0;
    addresses.push_back(std::move(address));
  }
  return addresses;
}

std::optional<std::string> HardwareAddress(const std::string& device) {
  const auto fail = [&](const char* step) {
    std::cout << "No hardware address for " << device << ": " << step << " failed" << std::endl;
    return std::nullopt;
  };
  if (if_nametoindex(device.c_str()) == 0) return fail("if_nametoindex");
  const InterfaceList list = ReadInterfaceList();
  if (!list) return fail("getifaddrs");
  return FindHardwareAddress(list.get(), device);
}

bool IsLanInterface(const std::string& name) {
  return name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl");
}

void WriteSystemLog(const std::string& line) { syslog(LOG_INFO, "%s", line.c_str()); }

}  // namespace kelvo::core
