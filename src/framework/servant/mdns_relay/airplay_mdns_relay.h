#pragma once

#include <mutex>
#include <stop_token>
#include <string>

#include "kelvo/types.h"
#include "kelvo/zemba/executor.h"
#include "kelvo/zemba/logger.h"

namespace kelvo::core {

class KelvoServantContext;
struct AirplayInfo;

// Announces on this host's links the AirPlay receiver of a panel whose own mDNS does not get here.
// A run asks the relay service about the panel, finds an address of it that can be reached, and
// then announces that every ten seconds. It answers no queries, and needs no running context.
//
// The "airplay_mdns_relay" thread does the run and reports its status. Any thread may call `Start`
// and `Stop`, that one included. The others hold `thread_mutex_` while they join or start it, so it
// never takes that lock itself. `run_mutex_` guards `run_` and `joining_`, and is taken second.
class AirplayMdnsRelay {
 public:
  AirplayMdnsRelay(LoggerPtr logger, KelvoServantContext& context);
  // Not on the relay's thread.
  ~AirplayMdnsRelay();

  // Ends the run under way and begins one for the panel with this WAN id.
  void Start(const std::string& wanid);
  // Nothing is sent or reported afterwards; receivers forget the panel when its records expire.
  // Joins the relay's thread, or when called on it leaves it idle.
  void Stop();

 private:
  void CancelRun();
  void BeginRun(const std::string& wanid);
  // Needs `thread_mutex_`.
  void JoinThread();

  void Run(const std::string& wanid, const std::stop_token& stop);
  void FindAndAnnounce(const AirplayInfo& panel, const std::string& receiver_id,
                       const std::stop_token& stop);
  void KeepAnnouncing(const std::string& message, const std::string& panel_name,
                      const std::stop_token& stop);
  void DoCallback(AirPlayMdnsRelayStatus status, const std::string& text,
                  const std::stop_token& stop);

  const LoggerPtr logger_;
  KelvoServantContext& context_;

  std::mutex thread_mutex_;
  std::mutex run_mutex_;
  std::stop_source run_;
  // Keeps a listener from beginning a run that the joining thread would have to wait for.
  bool joining_ = false;
  zemba::FixedThreadPoolExecutor executor_;
};

}  // namespace kelvo::core
