#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "framework/common/clock.h"
#include "framework/master/tcpturn/allocation_schedule.h"
#include "framework/master/tcpturn/turn_id_release.h"
#include "framework/master/tcpturn/turn_service.h"
#include "kelvo/zemba/executor.h"

namespace kelvo::core {

class ConfigManager;
class TcpTurnSrvConnector;

// Keeps a master reachable under its WAN id: it asks the service for a signalling and a stream
// relay, links to both, asks again when a link ends, and gives the id back at the stop.
//
// Any thread but its own may call an operation. `mutex_` serialises `Start` and `Stop`; between the
// two, all but the flag and the stop source belongs to the thread "reqturnsrv".
class RequestTurnSrver {
 public:
  static constexpr std::chrono::milliseconds kPassInterval{1000};

  RequestTurnSrver(TurnHost& host, ConfigManager& config, MillisecondClock clock = MonotonicTime);
  ~RequestTurnSrver();

  // Reads the WAN id and the service's URL. Does nothing without an id.
  void Start(const LoggerPtr& logger);
  // Cuts a running request short and logs out of the relays. The release goes on in the background.
  // The host is not called afterwards.
  void Stop();
  // Asks for a new allocation, as soon as the schedule allows. Also for its own threads.
  void RequestTurnsrv() { need_request_ = true; }

 private:
  // Returns the time until the next pass, or 0 when there is to be none.
  std::chrono::milliseconds DoingReqTurnSrv();
  bool Allocate();
  void ReportFailure(const TurnService::Allocation& allocation);

  TurnHost& host_;
  ConfigManager& config_;
  const MillisecondClock clock_;
  LoggerPtr logger_;

  std::mutex mutex_;
  std::stop_source stop_;
  std::atomic<bool> need_request_{true};

  std::optional<TurnService> service_;  // Set while running.
  std::string uuid_;
  AllocationSchedule schedule_;
  std::vector<std::unique_ptr<TcpTurnSrvConnector>> links_;
  TurnIdRelease release_;
  zemba::FixedThreadPoolExecutor executor_{/*verbose=*/true};
};

}  // namespace kelvo::core
