#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::core {

// Looks up the IPv4 addresses of the interfaces that are up, loopback and link-local ones included.
// Each call asks the system afresh, on any thread.
class QRVNetReach {
 public:
  // Has the keys "name", "mac", "mask", "ip", "boraderCast" (the broadcast address) and "isRun"
  // ("1" while the link has a carrier, else "0"). What the interface lacks is empty.
  using Record = std::map<std::string, std::string>;

  // In the system's order.
  static std::vector<Record> getAllIPAddresses();

  // The first record of an Ethernet or wireless interface, of a cellular one, and of the one named.
  static std::optional<Record> ipInfoForEn();
  static std::optional<Record> ipInfoForCellular();
  static std::optional<Record> ipInfoForBadName(const std::string& name);

  // The address of the first Ethernet interface, en0 or eth0.
  static std::optional<std::string> ipForEn0();
  // The first address whose link has a carrier, or else the last one.
  static std::optional<std::string> getCurrentIp();
  // Null when there is no such interface.
  static std::optional<std::string> getMacAddressWithBasName(const std::string& name);
};

}  // namespace kelvo::core
