#include "support/network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "support/process.h"
#include "support/waiting.h"

namespace kelvo::test {
namespace {

void Require(bool succeeded, const char* what) {
  if (!succeeded) throw std::system_error(errno, std::system_category(), what);
}

Descriptor CurrentNamespace() {
  Descriptor current(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  Require(current.get() >= 0, "cannot open the network namespace");
  return current;
}

// The kernel delays a link's start by up to a second when both of its ends have the same index.
std::string UniqueInterfaceIndex() {
  static std::atomic<int> next = 1000;
  return std::to_string(next++);
}

void AwaitCarrier(const Host& host, const std::string& interface) {
  const Descriptor socket(host.Run([] { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }));
  ifreq request{};
  interface.copy(request.ifr_name, IFNAMSIZ - 1);
  const bool running = WaitUntil([&] {
    return ioctl(socket.get(), SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING);
  });
  if (!running) throw std::runtime_error(interface + " did not come up");
}

}  // namespace

Host::Visit::Visit(const Host& host) : home_(CurrentNamespace()) {
  Require(setns(host.namespace_.get(), CLONE_NEWNET) == 0, "cannot enter a network namespace");
}

Host::Visit::~Visit() { setns(home_.get(), CLONE_NEWNET); }

Host::Host() : namespace_(CurrentNamespace()) {
  const Visit way_back(*this);
  Require(unshare(CLONE_NEWNET) == 0, "cannot make a network namespace");
  namespace_ = CurrentNamespace();
  // IPv6 announces itself unasked, which only adds noise to captures and to large networks.
  std::ofstream("/proc/sys/net/ipv6/conf/default/disable_ipv6") << 1;
  test::Shell("ip link set lo up");
}

Host::Host(const std::string& ip) : namespace_(CurrentNamespace()), ips_{ip} {}

std::string Host::Shell(const std::string& command) const {
  return Run([&] { return test::Shell(command); });
}

void Host::SetDefaultRoute(const std::string& gateway) const {
  Shell("ip route replace default via " + gateway);
}

void Host::DropIncoming(const std::string& match) const {
  Shell(
      "nft 'add table ip faults; add chain ip faults in { type filter hook input priority 0; }; "
      "add rule ip faults in " +
      match + " drop'");
}

void Host::DropOutgoing() const {
  Shell(
      "nft 'add table ip faults; "
      "add chain ip faults out { type filter hook output priority 0; policy drop; }'");
}

void Host::LoseIncoming(int percent) const {
  DropIncoming("numgen random mod 100 < " + std::to_string(percent));
}

void Host::Heal() const { Shell("nft 'add table ip faults; delete table ip faults'"); }

std::string Host::path() const {
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(namespace_.get());
}

Lan::Lan() { switch_.Shell("ip link add lan up type bridge mcast_snooping 0"); }

Host& Lan::AddHost(const std::string& address) {
  Host& host = hosts_.emplace_back();
  Attach(host, address);
  return host;
}

std::string Lan::Attach(Host& host, const std::string& address) {
  const std::string index = UniqueInterfaceIndex();
  const std::string port = "port" + index;
  std::string interface = "eth" + std::to_string(host.ips_.size());
  switch_.Shell("ip link add " + port + " index " + index + " master lan up type veth peer name " +
                interface + " index " + UniqueInterfaceIndex() + " netns " + host.path());
  host.Shell("ip address add " + address + " broadcast + dev " + interface + "; ip link set " +
             interface + " up");
  host.ips_.push_back(address.substr(0, address.find('/')));
  AwaitCarrier(host, interface);
  AwaitCarrier(switch_, port);
  AwaitCarrier(switch_, "lan");
  return interface;
}

}  // namespace kelvo::test
