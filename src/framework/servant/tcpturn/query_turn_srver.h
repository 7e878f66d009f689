#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "framework/common/clock.h"
#include "framework/servant/tcpturn/turn_query.h"
#include "kelvo/zemba/executor.h"

namespace kelvo::core {

// Keeps asking the relay service for the master of a WAN id, on its own thread "queryturnsrv".
//
// Any thread may call an operation, but a callback must not call `Start` or `Stop`. `mutex_`
// serialises those two; the rest belongs to the thread while it runs.
class QueryTurnSrver {
 public:
  using SuccessFun = std::function<void(const std::string& turn_id, MasterInfoInternal& master)>;
  using FailedFun = std::function<void(const std::string& turn_id, int error)>;

  static constexpr std::chrono::seconds kCycleInterval{1};
  static constexpr std::chrono::seconds kQueryInterval{10};
  // How long after the last query a paused client keeps its connection to the service.
  static constexpr std::chrono::seconds kIdleConnectionLife{30};

  // `name` tells its lines in the log from those of other queries. The error of a failure is always
  // -70.
  QueryTurnSrver(ConfigManager& config, std::string name, SuccessFun on_success,
                 FailedFun on_failed, MillisecondClock clock = MonotonicTime);
  ~QueryTurnSrver();

  // The first query goes out at once. Does nothing without a turn id.
  void Start(const std::string& turn_id, const LoggerPtr& logger);
  // Cuts a running query short, which then counts as failed. No callback runs afterwards.
  void Stop();
  // Resumes or pauses the queries, until the next `Start`.
  void set_query_turn_srver(bool enable);

 private:
  void DoingQueryTurnSrv();

  ConfigManager& config_;
  const std::string name_;
  const SuccessFun on_success_;
  const FailedFun on_failed_;
  const MillisecondClock clock_;

  std::mutex mutex_;
  std::stop_source stop_;

  LoggerPtr logger_;
  std::optional<TurnQuery> query_;  // Set while running.
  bool enabled_ = true;
  std::optional<std::chrono::milliseconds> last_query_;
  zemba::FixedThreadPoolExecutor executor_{/*verbose=*/true};
};

}  // namespace kelvo::core
