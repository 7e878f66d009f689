#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/servant/local_adaptors.h"
#include "framework/servant/mdns_relay/airplay_mdns_relay.h"
#include "framework/servant/servant_context.h"
#include "kelvo/zemba/executor.h"
#include "networking/net_adaptors/net_adaptor_manager.h"
#include "networking/net_discovery/lan_discovery.h"

namespace kelvo::core {

// The engine of servant mode: runs the context, and in a pass every two seconds follows the host's
// network adaptors and looks for masters on them. It can be started again after a stop.
//
// Its owner serialises `Start` and `Stop`; any thread may call the rest. The "kelvoservant" thread
// owns `adaptor_manager_`, `local_adaptors_` and `discovery_`, and never waits for the "callback"
// thread.
class KelvoServant {
 public:
  KelvoServant();
  ~KelvoServant();

  // Only while no other thread uses the engine.
  void set_logger(const LoggerPtr& logger);
  const LoggerPtr& logger() const { return context_.logger(); }
  KelvoServantContext& context() { return context_; }

  // Returns 0, or -5 when the engine runs already or a thread cannot be made.
  int Start();
  // Joins every thread of the engine, so not on one of them. Returns 0.
  int Stop();

  // The context's `Connect`, after any pass under way. Returns 0, or -7 when not running.
  int Connect(const std::string& encoded_addr, const std::string& info);
  // Stores the port. A running servant also closes its connection. Returns 0.
  int SetLanBroadcastPort(uint16_t port);
  // Copies at most `count` known masters and returns their number.
  int GetAvailableMasterInfos(KelvoMasterInfo* out, uint32_t count);

  // The relay needs no running engine, but every `Stop` ends it. The first returns 0.
  int StartAirPlayMdnsRelay(const std::string& wanid);
  void StopAirPlayMdnsRelay();

 private:
  void RunOnce();
  void FollowAdaptors();
  void LookForMasters();
  void LeaveMasterIfReachedThrough(const NetAdaptor& lost);
  void LogBanner(const char* title) const;

  zemba::FixedThreadPoolExecutor executor_;
  NetAdaptorManager adaptor_manager_;
  KelvoServantContext context_;
  LocalAdaptors local_adaptors_;
  const std::shared_ptr<IoPollerThreadInterface> poller_;
  LanDiscovery discovery_;

  // Guards the pointer alone. The relay is made on first use and then stays, so that a listener
  // never finds itself on the thread of a relay that is being destroyed.
  std::mutex airplay_mutex_;
  std::unique_ptr<AirplayMdnsRelay> airplay_relay_;
  // Whether the relay has been started since the last `Stop`.
  std::atomic<bool> airplay_configured_{false};
};

}  // namespace kelvo::core
