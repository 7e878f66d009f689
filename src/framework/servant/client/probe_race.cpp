#include "framework/servant/client/probe_race.h"

#include <algorithm>

#include "common/socket_utils.h"
#include "framework/servant/client/connectors/raw_dial.h"

namespace kelvo::core {

using SocketUtils::IpAddress;

std::vector<IpAddress> RankAddresses(const std::vector<IpAddress>& addresses,
                                     const std::vector<std::string>& local_ips, bool relay_first) {
  std::vector<IpAddress> lan;
  std::vector<IpAddress> relays;
  for (const IpAddress& address : addresses) {
    if (address.channel() == kChannelTcp) lan.push_back(address);
    if (address.channel() == kChannelTurn) relays.push_back(address);
  }
  std::stable_partition(lan.begin(), lan.end(), [&](const IpAddress& address) {
    return SocketUtils::SharesFirst3(address.ip(), local_ips);
  });
  lan.insert(relay_first ? lan.begin() : lan.end(), relays.begin(), relays.end());
  return lan;
}

ProbeRace::ProbeRace(LinkState& state, const LinkLog& log, Options options)
    : state_(state),
      log_(log),
      options_(options),
      narrator_(options.narrates ? log.logger : nullptr),
      pool_(CreateIoPollerThread()) {
  pool_->Start("servantconnector", 1);
}

ProbeRace::~ProbeRace() {
  for (const auto& probe : probes_) {
    KELVO_LOG(narrator_, kLogInfo, "JudgeAvailableMaster stop trying_connectors_ {}:{}",
              probe->GetRemoteIp(), probe->GetRemotePort());
    probe->Stop(false);
  }
  KELVO_LOG(narrator_, kLogInfo, "JudgeAvailableMaster before trying_connectors_.clear()");
  probes_.clear();
  KELVO_LOG(narrator_, kLogInfo, "JudgeAvailableMaster before trying_connectors_.Stop()");
  pool_->Stop();
  KELVO_LOG(narrator_, kLogInfo, "JudgeAvailableMaster before trying_connectors_.reset()");
}

std::optional<IpAddress> ProbeRace::Run(const std::vector<IpAddress>& ranked,
                                        std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    ++round_;
    unsettled_.clear();
  }
  for (size_t rank = 0; rank < ranked.size() && !state_.ShouldEnd(); ++rank) {
    Launch(rank, ranked[rank]);
  }
  state_.Pause(limit, [this] { return Decided(); });

  std::lock_guard lock(mutex_);
  if (answers_.empty()) return std::nullopt;
  const auto& [rank, best] = *answers_.begin();
  if (rank == 0) {
    KELVO_LOG(narrator_, kLogInfo, "JudgeAvailableMaster, avaliable_addrlist_.find(0)={} success",
              best.ip());
  }
  return best;
}

// A probe never uses TLS: that a relay accepts the connection is answer enough.
void ProbeRace::Launch(size_t rank, const IpAddress& address) {
  KELVO_LOG(narrator_, kLogInfo,
            "JudgeAvailableMaster try connect, addr = {}|{}:{}, connect_timeout_s = {}",
            address.channel(), address.ip(), address.port(), options_.probe_timeout.count());

  int round = 0;
  {
    // Before the dial, which may fail on this thread.
    std::lock_guard lock(mutex_);
    round = round_;
    unsettled_.insert(rank);
  }
  auto option = RawDialOption(address.ip(), address.port(), options_.probe_timeout, pool_);
  option.on_connected = [this, rank, address,
                         round](const std::shared_ptr<IConnection>& connection) {
    connection->Close();
    RecordAnswer(rank, address, round);
  };
  option.on_failed = [this, rank, address, round](const char* reason) {
    KELVO_LOG(narrator_, kLogInfo,
              "JudgeAvailableMaster try connect failed, addr = {}|{}:{}, reason = {}",
              address.channel(), address.ip(), address.port(), reason);
    Settle(rank, round);
  };

  auto probe = options_.local_ports.TryPorts([&](uint16_t port) {
    option.local_port = std::to_string(port);
    return AsioTcp::CreateTcpConnector(log_.logger, option);
  });
  if (probe) {
    probes_.push_back(std::move(probe));
  } else {
    Settle(rank, round);
  }
}

void ProbeRace::RecordAnswer(size_t rank, const IpAddress& address, int round) {
  LINK_LOG(log_, kLogInfo, "{} get available addr, addr = {}|{}:{}",
           options_.narrates ? "JudgeAvailableMaster try connect" : "Connect", address.channel(),
           address.ip(), address.port());
  {
    std::lock_guard lock(mutex_);
    answers_.emplace(rank, address);
  }
  Settle(rank, round);
}

void ProbeRace::Settle(size_t rank, int round) {
  {
    std::lock_guard lock(mutex_);
    if (round == round_) unsettled_.erase(rank);
  }
  state_.Notify();
}

// A refusal is an answer too: once every probe of the round has one, waiting can't improve on it.
bool ProbeRace::Decided() {
  std::lock_guard lock(mutex_);
  return answers_.contains(0) || unsettled_.empty();
}

}  // namespace kelvo::core
