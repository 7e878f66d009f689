#include "kelvo/net_monitor.h"

#include "networking/net_monitor/adaptor_lookup.h"
#include "networking/net_monitor/network_monitor.h"
#include "networking/net_monitor/platform_network.h"

using kelvo::core::InterfaceAddress;
using kelvo::core::ListInterfaceAddresses;
using kelvo::core::NetworkMonitor;

namespace {

constexpr const char* kLoopbackIp = "127.0.0.1";
constexpr const char* kLinkLocalPrefix = "169.254";
constexpr const char* kFallbackMask = "255.255.255.0";

void LogLookup(const std::string& first, const std::string& second) {
  kelvo::core::WriteSystemLog("inter-> 获取本地ip " + first + " ，" + second);
}

}  // namespace

QRVNetwork* qrvNetWorkCCenter() { return &NetworkMonitor::instance(); }

namespace kelvo::core {

std::optional<std::list<std::map<std::string, std::string>>> LookUpAdaptors() {
  const auto addresses = TryListInterfaceAddresses();
  if (!addresses) return std::nullopt;
  std::list<std::map<std::string, std::string>> records;
  for (const InterfaceAddress& address : *addresses) {
    if (address.ip == kLoopbackIp || address.ip.starts_with(kLinkLocalPrefix)) continue;
    records.push_back(
        {{"ip", address.ip}, {"mac", address.mac}, {"mask", address.mask}, {"name", address.name}});
  }
  return records;
}

}  // namespace kelvo::core

std::list<std::map<std::string, std::string>> qrvGetAllIp() {
  return kelvo::core::LookUpAdaptors().value_or(std::list<std::map<std::string, std::string>>());
}

const char* qrvRechgetDeviceIpAddresses() {
  thread_local InterfaceAddress last;
  last = {};
  for (const InterfaceAddress& address : ListInterfaceAddresses()) {
    if (address.device() != last.device()) last = address;
  }
  return last.ip.empty() ? nullptr : last.ip.c_str();
}

namespace qrvsdk {

bool IosNet::GetLocalIp(std::string& ip, std::string& mask) {
  const auto network = NetworkMonitor::instance().Look();
  LogLookup(network.ip, network.mask);
  if (network.ip.empty() || network.mask.empty()) return false;
  ip = network.ip;
  mask = network.mask;
  return true;
}

bool IosNet::GetMaskByIp(const std::string& ip, std::string& mask) {
  const auto network = NetworkMonitor::instance().Look();
  LogLookup(ip, network.ip);
  const bool is_current = !ip.empty() && ip == network.ip;
  mask = is_current ? network.mask : kFallbackMask;
  return is_current;
}

void IosNet::SetNetworkStatusMonitorCallback(INicChangeInterface* listener) {
  NetworkMonitor::instance().setStatuCallBack(listener);
}

}  // namespace qrvsdk
