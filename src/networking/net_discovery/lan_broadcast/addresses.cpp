#include "networking/net_discovery/lan_broadcast/addresses.h"

#include "common/socket_utils.h"

namespace kelvo::core {
namespace {

constexpr const char* kSweptMask = "255.255.255.0";
constexpr int kLastSweptHost = 254;

std::string WithoutLastOctet(const std::string& ip) { return ip.substr(0, ip.rfind('.')); }

}  // namespace

std::string SubnetBroadcastIp(const std::string& ip, const std::string& mask) {
  const auto address = SocketUtils::ParseIpv4(ip);
  const auto network_bits = SocketUtils::ParseIpv4(mask);
  if (!address || !network_bits) return "";
  return SocketUtils::FormatIpv4(*address | ~*network_bits);
}

std::string TransformMulticastIp(const std::string& ip) { return "239." + WithoutLastOctet(ip); }

std::set<std::string> SweepAddresses(const std::string& ip, const std::string& mask) {
  std::set<std::string> addresses;
  if (mask != kSweptMask) return addresses;
  for (int host = 1; host <= kLastSweptHost; ++host) {
    addresses.insert(WithoutLastOctet(ip) + "." + std::to_string(host));
  }
  return addresses;
}

}  // namespace kelvo::core
