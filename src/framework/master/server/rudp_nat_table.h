#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/master/server/rudp_nat_setup.h"

namespace kelvo::core {

// The punches of one acceptor: for each servant connection the latest, and those that it has
// replaced until their threads have ended. Any thread but a setup's own may call it. `mutex_`
// guards both tables and `accepting_`, and is not held while a setup is joined.
class RudpNatTable {
 public:
  RudpNatTable(RudpNatSetup::Hooks hooks, LoggerPtr logger);

  // "startNat" closes what the servant has and begins anew. Any other text goes to its setup, which
  // is begun if there is none. It never waits.
  void RecvZqNatCmd(const NatRequest& request, const std::string& text);
  // Forgets the setups that are over.
  void Sweep();
  // Closes every setup, waits for their threads and drops later texts.
  void Stop();

 private:
  using SetupPtr = std::unique_ptr<RudpNatSetup>;

  const RudpNatSetup::Hooks hooks_;
  const LoggerPtr logger_;

  std::mutex mutex_;
  bool accepting_ = true;
  std::map<std::string, SetupPtr> by_uid_;
  std::vector<SetupPtr> replaced_;
};

}  // namespace kelvo::core
