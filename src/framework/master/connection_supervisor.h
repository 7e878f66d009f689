#pragma once

#include <chrono>

#include "framework/master/connection_table.h"
#include "framework/master/participant_directory.h"
#include "framework/master/server/silence_limits.h"
#include "kelvo/config_manager.h"
#include "kelvo/global_state.h"

namespace kelvo::core {

// Removes the closed connections, drops the silent ones, and tells the teacher and the modules how
// congested the rest are. Used on the "KelvoMasterNetwork" thread only.
class ConnectionSupervisor {
 public:
  static constexpr std::chrono::seconds kInterval{1};
  // A heavily congested servant is dropped after this much silence, whatever the configuration.
  static constexpr std::chrono::seconds kLanSilenceCap{30};
  static constexpr std::chrono::seconds kRelaySilenceCap{60};

  // The silence limits are read from `config` at every pass. `directory` names the teacher, and
  // `state` takes the session's congestion.
  ConnectionSupervisor(LoggerPtr logger, ConfigManager& config, ConnectionTable& connections,
                       const ParticipantDirectory& directory, GlobalState& state);

  // One pass; called every `kInterval`.
  void CheckTimeout(zemba::TimePoint now);

 private:
  struct Health {
    KelvoNetworkStatus status;
    bool hopeless;
  };

  Health Examine(const ReconnectableConnection& connection, const SilenceLimits& limits,
                 zemba::TimePoint now);
  bool IsUnreachable(const ReconnectableConnection& connection, std::chrono::seconds silence);
  void Publish(const CongesReport& report, zemba::TimePoint now);

  const LoggerPtr logger_;
  ConfigManager& config_;
  ConnectionTable& connections_;
  const ParticipantDirectory& directory_;
  GlobalState& state_;
  // The teacher is owed a report even if all is well: after congestion, or an empty session.
  bool conges_reported_ = false;
};

}  // namespace kelvo::core
