#pragma once

#include <cstdint>

#include "common/cmd_data.h"

namespace kelvo::core {

class AbstractReconnectableConnection;

// What the intake needs of the master beyond the dispatch. Called on the "KelvoMasterNetwork"
// thread.
class IntakeHost {
 public:
  // The master's wall clock in milliseconds, which a heartbeat's answer tells the servant.
  virtual int64_t GetCurrentMilliSeconds() = 0;
  // Hands a servant's NAT signalling to the reliable-UDP server, if one runs.
  virtual void RecvZqNatCmd(const AbstractReconnectableConnection& connection,
                            const CmdData& cmd) = 0;

 protected:
  ~IntakeHost() = default;
};

}  // namespace kelvo::core
