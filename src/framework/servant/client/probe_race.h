#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/ip_address.h"
#include "common/port_range.h"
#include "framework/servant/client/link_log.h"
#include "framework/servant/client/link_state.h"
#include "networking/net_base/asio_tcp/asio_tcp.h"

namespace kelvo::core {

// The addresses worth probing, best first: LAN addresses in a /24 of `local_ips`, then the other
// LAN addresses, and the relays before or after both.
std::vector<SocketUtils::IpAddress> RankAddresses(
    const std::vector<SocketUtils::IpAddress>& addresses, const std::vector<std::string>& local_ips,
    bool relay_first);

// Finds out which addresses of a master accept TCP by dialing them all at once. It belongs to the
// thread that made it; the answers come in on its "servantconnector" thread, under `mutex_`.
class ProbeRace {
 public:
  using IpAddress = SocketUtils::IpAddress;

  struct Options {
    std::chrono::seconds probe_timeout;
    PortRange local_ports;
    // Whether every step is logged, or only the answers.
    bool narrates = true;
  };

  ProbeRace(LinkState& state, const LinkLog& log, Options options);
  // No probe is left, and none calls back, once this returns.
  ~ProbeRace();

  // Probes `ranked` and returns the best that has answered, in this round or an earlier one. Since
  // a better address may be slower, the wait lasts until `limit` unless the best of all answers,
  // every probe of this round has answered or failed, or the connection closes.
  std::optional<IpAddress> Run(const std::vector<IpAddress>& ranked,
                               std::chrono::milliseconds limit);

 private:
  void Launch(size_t rank, const IpAddress& address);
  void RecordAnswer(size_t rank, const IpAddress& address, int round);
  // Counts the probe out of its round, whether it answered or failed.
  void Settle(size_t rank, int round);
  bool Decided();

  LinkState& state_;
  const LinkLog& log_;
  const Options options_;
  const LoggerPtr narrator_;
  std::shared_ptr<IoPollerThreadInterface> pool_;
  std::vector<std::shared_ptr<ITcpConnector>> probes_;

  std::mutex mutex_;
  std::map<size_t, IpAddress> answers_;  // By rank.
  // Probes of earlier rounds still run, but only those of the current one hold its wait.
  int round_ = 0;
  std::set<size_t> unsettled_;  // The ranks of the current round that have no outcome yet.
};

}  // namespace kelvo::core
