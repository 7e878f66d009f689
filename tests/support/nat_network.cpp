#include "support/nat_network.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <stdexcept>

namespace kelvo::test {
namespace {

Process StartCoturn(const Host& host, const ScratchDir& files) {
  const auto visit = host.Enter();
  return Process({"turnserver", "-n", "--verbose", "--log-file=stdout", "--no-cli", "--no-tls",
                  "--no-dtls", "--no-tcp", "--relay-threads=0", "--listening-ip=" + host.ip(),
                  "--relay-ip=" + host.ip(), "--listening-port=" + std::to_string(Coturn::kPort),
                  "--pidfile=" + files / "pid", "--db=" + files / "db", "--lt-cred-mech",
                  std::string("--realm=") + Coturn::kRealm,
                  std::string("--user=") + Coturn::kUser + ":" + Coturn::kPassword,
                  // The library's client asks for no permissions and keeps its first nonce.
                  "--server-relay", "--stale-nonce=0"});
}

bool AnswersBindingRequest(const Descriptor& udp, const std::string& ip) {
  constexpr uint8_t kRequest[20] = {0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42};
  constexpr int kAnswerWaitMs = 20;
  const sockaddr_in server{AF_INET, htons(Coturn::kPort), {inet_addr(ip.c_str())}};
  sendto(udp.get(), kRequest, sizeof kRequest, 0, reinterpret_cast<const sockaddr*>(&server),
         sizeof server);
  pollfd answer{udp.get(), POLLIN};
  return poll(&answer, 1, kAnswerWaitMs) == 1;
}

}  // namespace

Coturn::Coturn(const Host& host)
    : address_(host.ip() + ":" + std::to_string(kPort)), process_(StartCoturn(host, files_)) {
  const Descriptor udp(host.Run([] { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }));
  if (!WaitUntil([&] { return AnswersBindingRequest(udp, host.ip()); })) {
    throw std::runtime_error("coturn does not answer:\n" + process_.output());
  }
}

std::string Coturn::StunOptions() const {
  return "nat_has_stun:1\nnat_stun_server_addr:" + address_ + "\n";
}

std::string Coturn::TurnOptions() const {
  return "nat_has_turn:1\nnat_turn_server_addr:" + address_ + "\nnat_turn_domain:" + kRealm +
         "\nnat_turn_username:" + kUser + "\nnat_turn_password:" + kPassword + "\n";
}

NatSite::NatSite(Lan& internet, const std::string& public_address, const std::string& subnet)
    : router_(internet.AddHost(public_address)), host_(lan_.AddHost(subnet + ".2/24")) {
  lan_.Attach(router_, subnet + ".1/24");
  host_.SetDefaultRoute(subnet + ".1");
  // Were the peer's early probe accepted by the router itself, Linux would track it and then give
  // the inner host's own probes another public port, and no punch could succeed.
  router_.Shell(R"(echo 1 > /proc/sys/net/ipv4/ip_forward && nft 'table ip router {
    chain leaving { type nat hook postrouting priority 100; oifname eth0 masquerade; }
    chain arriving { type filter hook input priority 0; iifname eth0 ct state new drop; }
    chain passing { type filter hook forward priority 0; }
  }')");
}

void NatSite::DropForwarded(const std::string& match) {
  router_.Shell("nft 'add rule ip router passing " + match + " drop'");
}

void NatNetwork::BlockDirectPath() {
  left_.DropForwarded("ip daddr " + right_.public_ip());
  right_.DropForwarded("ip daddr " + left_.public_ip());
}

void NatNetwork::BlockUdp() {
  for (NatSite* site : {&left_, &right_}) site->DropForwarded("meta l4proto udp");
}

}  // namespace kelvo::test
