#pragma once

#include <string>

#include "support/network.h"
#include "support/process.h"
#include "support/scratch_dir.h"

namespace kelvo::test {

// coturn as STUN and TURN server on `host`. It answers by the time the constructor returns.
class Coturn {
 public:
  static constexpr int kPort = 3478;
  static constexpr char kRealm[] = "relay.example";
  static constexpr char kUser[] = "teacher";
  static constexpr char kPassword[] = "chalk";

  explicit Coturn(const Host& host);

  // "ip:port".
  const std::string& address() const { return address_; }
  // The lines of a NAT option text that turn on STUN, and TURN, with this server.
  std::string StunOptions() const;
  std::string TurnOptions() const;

  // Its output is the server's log.
  const Process& process() const { return process_; }

 private:
  std::string address_;
  ScratchDir files_;
  Process process_;
};

// A private network behind a home router, which masquerades what leaves and drops unsolicited
// packets from outside.
class NatSite {
 public:
  // `subnet` is the first three octets of the private /24; the router is .1 and the host .2.
  NatSite(Lan& internet, const std::string& public_address, const std::string& subnet);

  Host& host() { return host_; }
  Host& router() { return router_; }
  // More hosts on it need the route `subnet`.1.
  Lan& lan() { return lan_; }
  const std::string& public_ip() const { return router_.ip(); }

  // Makes the router drop what it would forward, either way, that matches an nftables expression.
  void DropForwarded(const std::string& match);

 private:
  Lan lan_;
  Host& router_;
  Host& host_;
};

// Two sites that can reach each other only through a punched hole or a relay:
//
//   left 192.168.1.2 -- router 198.51.100.11 --+-- router 198.51.100.12 -- right 10.2.0.2
//                                              |
//                                  server 198.51.100.2, running coturn
class NatNetwork {
 public:
  NatSite& left() { return left_; }
  NatSite& right() { return right_; }
  Host& server() { return server_; }
  Lan& internet() { return internet_; }
  const Coturn& coturn() const { return coturn_; }

  // Nothing passes between the two routers; the server stays reachable.
  void BlockDirectPath();
  // No UDP leaves or enters either site.
  void BlockUdp();

 private:
  Lan internet_;
  Host& server_ = internet_.AddHost("198.51.100.2/24");
  Coturn coturn_{server_};
  NatSite left_{internet_, "198.51.100.11/24", "192.168.1"};
  NatSite right_{internet_, "198.51.100.12/24", "10.2.0"};
};

}  // namespace kelvo::test
