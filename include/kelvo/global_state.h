#pragma once

#include "kelvo/cxx17.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "kelvo/export.h"
#include "kelvo/types.h"

namespace zemba::logger {
class Logger;
}

namespace kelvo::core {

class ConfigManager;

// What the modules of a process share: the multicast address plan and the congestion flags. The
// instance that `ModuleContext::GetGlobalState` gives lives until the process ends.
//
// Any thread may call any operation. `mutex_` guards every member, and getters return copies.
class KELVO_API GlobalState {
 public:
  // The addresses set aside for one kind of traffic.
  struct AddressPlan {
    std::set<std::string> multicast_ips;  // each with its port, such as "239.1.2.1:28000"
    std::set<int32_t> unicast_ports;
  };

  // Called by each start of a mode: adds the plan of `config`. Both arguments are held weakly, so
  // the state forgets a context that dies.
  void init(std::weak_ptr<ConfigManager> config, std::weak_ptr<zemba::logger::Logger> logger);
  // Adds the plan that the configuration of the last `init` now gives, up to the first entry that
  // is no valid address or port. Earlier entries stay, as modules may be using them.
  void ResetMulticastAddrs();

  AddressPlan data_plan() const;
  AddressPlan file_plan() const;
  AddressPlan stream_plan() const;

  // Whether a master in this process finds many of its servants congested. The master sets them.
  bool is_light_congestion() const;
  bool is_heavy_congestion() const;
  void is_light_congestion(bool on);
  void is_heavy_congestion(bool on);

  // No region has a relay balancer, so these give the same answers for the life of the process.
  void SetTurnConfig(KelvoRegion /*region*/) {}
  bool IsTurnEnabled() const { return false; }
  std::string turn_balance_ip() const { return {}; }
  int32_t turn_balance_port() const { return 0; }
  int32_t turnsrv_type() const { return 1; }

 private:
  void AddPlanOf(const std::shared_ptr<ConfigManager>& config);

  mutable std::mutex mutex_;
  std::weak_ptr<ConfigManager> config_;
  std::weak_ptr<zemba::logger::Logger> logger_;
  AddressPlan data_;
  AddressPlan file_;
  AddressPlan stream_;
  bool light_congestion_ = false;
  bool heavy_congestion_ = false;
};

}  // namespace kelvo::core
