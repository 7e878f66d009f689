#pragma once

#include <deque>
#include <string>
#include <vector>

#include "support/descriptor.h"

namespace kelvo::test {

// A machine: a network namespace, which has only loopback until a Lan attaches it.
//
// Namespaces belong to threads, so one test process can hold many hosts. A socket stays on the host
// where it was made, and a thread or child process starts on the host of its creator:
//
//   Lan lan;
//   Host& teacher = lan.AddHost("10.1.2.3/24");
//   teacher.Run([&] { master.Start(); });
class Host {
 public:
  // Keeps the calling thread on a host until it is destroyed.
  class [[nodiscard]] Visit {
   public:
    explicit Visit(const Host& host);
    ~Visit();

   private:
    Descriptor home_;
  };

  Host();
  // The host that the calling thread is on, for a child process that was told its address.
  explicit Host(const std::string& ip);

  Visit Enter() const { return Visit(*this); }

  // Calls `work` on this host and returns its result.
  template <typename Work>
  decltype(auto) Run(Work&& work) const {
    const Visit visit(*this);
    return work();
  }

  // Runs a shell command here and returns its output. Throws if it fails.
  std::string Shell(const std::string& command) const;

  // The address that the host was first attached with.
  const std::string& ip() const { return ips_.at(0); }

  void SetDefaultRoute(const std::string& gateway) const;
  // Drops arriving packets that match an nftables expression, such as "meta l4proto udp".
  void DropIncoming(const std::string& match = "") const;
  void DropOutgoing() const;
  void LoseIncoming(int percent) const;
  // Ends all dropping and losing.
  void Heal() const;

 private:
  friend class Lan;

  // How `ip` names this namespace.
  std::string path() const;

  Descriptor namespace_;
  std::vector<std::string> ips_;
};

// A switch that passes broadcasts and multicasts to all its hosts.
class Lan {
 public:
  Lan();

  // A new host with `address`, such as "10.1.2.3/24", on eth0. It has no default route.
  Host& AddHost(const std::string& address);
  // Gives `host` its next interface (eth0, eth1, ...) with `address`, and returns its name.
  std::string Attach(Host& host, const std::string& address);

 private:
  Host switch_;
  std::deque<Host> hosts_;
};

}  // namespace kelvo::test
