#pragma once

// All that the monitor needs of the operating system.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::core {

struct InterfaceAddress {
  std::string name;  // With its alias, as in "eth0:1".
  std::string ip;
  std::string mask;
  std::string mac;
  std::string broadcast;  // On a point-to-point link, the other end.
  bool running = false;   // Whether the link has a carrier.

  std::string device() const { return name.substr(0, name.find(':')); }
};

// The IPv4 addresses of the interfaces that are up, in the system's order. Nothing when the system
// did not give its list, for want of a descriptor or of memory, say.
std::optional<std::vector<InterfaceAddress>> TryListInterfaceAddresses();
// The same, but empty on failure.
inline std::vector<InterfaceAddress> ListInterfaceAddresses() {
  return TryListInterfaceAddresses().value_or(std::vector<InterfaceAddress>());
}
// As in 02.1A.2B.3C.4D.5E, or empty when the interface has none. Null when there is no such
// interface, which is also said on standard output.
std::optional<std::string> HardwareAddress(const std::string& device);
// Whether `name` is that of an Ethernet or wireless interface.
bool IsLanInterface(const std::string& name);
bool HasDefaultRoute();
void WriteSystemLog(const std::string& line);

// Tells when links, addresses or routes may have changed, from its creation on.
class NetworkChanges {
 public:
  // Null when the system refuses.
  static std::unique_ptr<NetworkChanges> Subscribe();

  virtual ~NetworkChanges() = default;

  // Blocks until there were changes and they have settled. False once cancelled.
  virtual bool Wait() = 0;
  // Any thread; final.
  virtual void Cancel() = 0;
};

}  // namespace kelvo::core
