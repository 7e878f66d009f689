#include "networking/net_monitor/net_reach.h"

#include <algorithm>

#include "networking/net_monitor/platform_network.h"

namespace kelvo::core {
namespace {

using Record = QRVNetReach::Record;

Record ToRecord(const InterfaceAddress& address) {
  return {{"name", address.name},
          {"mac", address.mac},
          {"mask", address.mask},
          {"ip", address.ip},
          {"isRun", address.running ? "1" : "0"},
          {"boraderCast", address.broadcast}};
}

template <typename NameTest>
std::optional<Record> FirstNamed(NameTest matches) {
  const auto addresses = ListInterfaceAddresses();
  const auto found = std::ranges::find_if(addresses, matches, &InterfaceAddress::name);
  return found == addresses.end() ? std::nullopt : std::optional(ToRecord(*found));
}

}  // namespace

std::vector<Record> QRVNetReach::getAllIPAddresses() {
  std::vector<Record> records;
  for (const InterfaceAddress& address : ListInterfaceAddresses()) {
    records.push_back(ToRecord(address));
  }
  return records;
}

std::optional<Record> QRVNetReach::ipInfoForEn() { return FirstNamed(IsLanInterface); }

std::optional<Record> QRVNetReach::ipInfoForCellular() {
  return FirstNamed([](const std::string& name) { return name.starts_with("pdp_ip"); });
}

std::optional<Record> QRVNetReach::ipInfoForBadName(const std::string& name) {
  return FirstNamed([&](const std::string& listed) { return listed == name; });
}

std::optional<std::string> QRVNetReach::ipForEn0() {
  auto record = FirstNamed([](const std::string& name) { return name == "en0" || name == "eth0"; });
  return record ? std::optional(record->at("ip")) : std::nullopt;
}

std::optional<std::string> QRVNetReach::getCurrentIp() {
  const auto addresses = ListInterfaceAddresses();
  if (addresses.empty()) return std::nullopt;
  const auto running = std::ranges::find_if(addresses, &InterfaceAddress::running);
  return running == addresses.end() ? addresses.back().ip : running->ip;
}

std::optional<std::string> QRVNetReach::getMacAddressWithBasName(const std::string& name) {
  return HardwareAddress(name);
}

}  // namespace kelvo::core
