#pragma once

// All that the monitor needs of the operating system.

#include <memory>
#include <string>
#include <vector>

namespace kelvo::core {

struct InterfaceAddress {
  std::string name;  // With its alias, as in "eth0:1".
  std::string ip;
  std::string mask;
  std::string mac;

  std::string device() const { return name.substr(0, name.find(':')); }
};

// The IPv4 addresses of the interfaces that are up, in the system's order. Empty on failure.
std::vector<InterfaceAddress> ListInterfaceAddresses();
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
