#include <arpa/inet.h>
#include <fmt/format.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <syslog.h>

#include <iostream>

#include "common/interface_list.h"
#include "common/socket_utils.h"
#include "networking/net_monitor/platform_network.h"

namespace kelvo::core {
namespace {

std::string Dotted(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return {};
  return SocketUtils::FormatIpv4(ntohl(Ipv4Of(address).s_addr));
}

// The list has one link-layer entry for each device.
std::string FindHardwareAddress(const InterfaceList& list, const std::string& device) {
  for (const ifaddrs* entry : list.OfFamily(AF_PACKET)) {
    if (entry->ifa_name != device) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != ETH_ALEN) break;
    return fmt::format("{:02X}", fmt::join(link->sll_addr, link->sll_addr + ETH_ALEN, "."));
  }
  return {};
}

}  // namespace

std::optional<std::vector<InterfaceAddress>> TryListInterfaceAddresses() {
  const InterfaceList list;
  if (list.failed()) return std::nullopt;
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry : list.OfFamily(AF_INET)) {
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    InterfaceAddress address{entry->ifa_name, Dotted(entry->ifa_addr), Dotted(entry->ifa_netmask)};
    address.mac = FindHardwareAddress(list, address.device());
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
  const InterfaceList list;
  if (list.failed()) return fail("getifaddrs");
  return FindHardwareAddress(list, device);
}

bool IsLanInterface(const std::string& name) {
  return name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl");
}

void WriteSystemLog(const std::string& line) { syslog(LOG_INFO, "%s", line.c_str()); }

}  // namespace kelvo::core
