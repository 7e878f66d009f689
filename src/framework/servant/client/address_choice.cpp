#include "framework/servant/client/address_choice.h"

#include "common/config_values.h"
#include "common/socket_utils.h"
#include "common/utils.h"
#include "framework/common/master_info_internal.h"
#include "framework/servant/client/link_engine.h"
#include "framework/servant/client/probe_race.h"
#include "framework/servant/tcpturn/turn_query.h"
#include "kelvo/config_manager.h"

namespace kelvo::core {
namespace {

using SocketUtils::IpAddress;

constexpr std::chrono::seconds kShortProbeTimeout{3};
constexpr std::chrono::milliseconds kShortRound{3500};

LinkTarget TargetOf(const IpAddress& address) {
  LinkTarget target{address.channel(), address.ip(), address.port()};
  if (target.channel == kChannelTurn) {
    target.turn_id = address.extra_info();
    target.tls = address.tls();
  }
  return target;
}

std::vector<IpAddress> Ranked(const MasterInfoInternal& master, bool relay_first) {
  return RankAddresses(master.ip_addresses(), SocketUtils::GetLocalIps(), relay_first);
}

bool PauseForAnotherRound(LinkEngine& engine, ConfigManager& config, int attempts) {
  const Utils::RetryDecision decision = Utils::RetryFactor(*config.Lock(), attempts);
  LINK_LOG(engine.log(), kLogInfo,
           "JudgeAvailableMaster needretry, attempts = {}, needretry = {}, next_delay_ms = {}",
           attempts, decision.retry, decision.next_delay.count());
  return decision.retry && engine.state().Pause(decision.next_delay);
}

}  // namespace

std::optional<LinkTarget> JudgeAvailableMaster(LinkEngine& engine, ConfigManager& config,
                                               const MasterInfoInternal& master) {
  const LanConfig lan = config.lan();
  const std::chrono::seconds timeout = ConnectTimeout(config.remote());
  const PortRange local_ports = LocalPortRange(lan);
  ProbeRace race(engine.state(), engine.log(), {timeout, local_ports});
  LINK_LOG(engine.log(), kLogInfo, "JudgeAvailableMaster begin, local_port={}, listen_try_count={}",
           local_ports.base, local_ports.span);

  int attempts = 0;
  do {
    if (const auto best = race.Run(Ranked(master, lan.relay_first()), timeout)) {
      LINK_LOG(engine.log(), kLogInfo, "JudgeAvailableMaster end");
      return TargetOf(*best);
    }
  } while (PauseForAnotherRound(engine, config, ++attempts));

  LINK_LOG(engine.log(), kLogInfo, "JudgeAvailableMaster end, avaliable_addrlist is empty");
  return std::nullopt;
}

std::optional<LinkTarget> JudgeAvailableMasterOnce(LinkEngine& engine, ConfigManager& config,
                                                   const MasterInfoInternal& master) {
  ProbeRace race(engine.state(), engine.log(),
                 {kShortProbeTimeout, LocalPortRange(config.lan()), /*narrates=*/false});
  const auto best = race.Run(Ranked(master, /*relay_first=*/false), kShortRound);
  return best ? std::optional(TargetOf(*best)) : std::nullopt;
}

std::optional<LinkTarget> JudgeAvailableMasterForWanOnly(LinkEngine& engine, ConfigManager& config,
                                                         MasterInfoInternal& master) {
  const LinkLog& log = engine.log();
  LINK_LOG(log, kLogInfo, "JudgeAvailableMasterForWanOnly, wanid={}", master.wanid());
  TurnQuery query(config, log.logger, TurnQuery::kOneShot, master.wanid());
  const auto found = query.Run(engine.state().close_token());
  if (!found || found->ip_addresses().empty()) {
    LINK_LOG(log, kLogInfo, "JudgeAvailableMasterForWanOnly failed, ip addresses is empty");
    return std::nullopt;
  }

  master = *found;
  LinkTarget target = TargetOf(master.ip_addresses().front());
  // Only a relay knows a master by its WAN id.
  if (target.channel != kChannelTurn) {
    LINK_LOG(log, kLogInfo,
             "JudgeAvailableMasterForWanOnly failed, connector type invalid, type = {}",
             target.channel);
    return std::nullopt;
  }
  target.turn_id = master.wanid();
  LINK_LOG(log, kLogInfo, "JudgeAvailableMasterForWanOnly success");
  return target;
}

}  // namespace kelvo::core
