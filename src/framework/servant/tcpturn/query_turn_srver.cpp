#include "framework/servant/tcpturn/query_turn_srver.h"

#include "kelvo/errors.h"

namespace kelvo::core {

using namespace std::chrono_literals;

QueryTurnSrver::QueryTurnSrver(ConfigManager& config, std::string name, SuccessFun on_success,
                               FailedFun on_failed, MillisecondClock clock)
    : config_(config),
      name_(std::move(name)),
      on_success_(std::move(on_success)),
      on_failed_(std::move(on_failed)),
      clock_(std::move(clock)) {
  executor_.set_name("queryturnsrv");
}

QueryTurnSrver::~QueryTurnSrver() { Stop(); }

void QueryTurnSrver::Start(const std::string& turn_id, const LoggerPtr& logger) {
  std::lock_guard lock(mutex_);
  if (query_) {
    KELVO_LOG(logger_, kLogDetail, "[{}] QueryTurnSrver already running", name_);
    return;
  }
  logger_ = logger;
  if (turn_id.empty()) {
    KELVO_LOG(logger_, kLogDetail, "[{}] QueryTurnSrver not need to start", name_);
    return;
  }

  query_.emplace(config_, logger_, name_, turn_id);
  stop_ = {};
  enabled_ = true;
  last_query_.reset();
  executor_.Start(1);
  executor_.AddTimeoutFun(
      [this] {
        DoingQueryTurnSrv();
        return static_cast<int>(std::chrono::milliseconds(kCycleInterval).count());
      },
      1ms);
}

void QueryTurnSrver::Stop() {
  std::lock_guard lock(mutex_);
  if (!query_) return;
  executor_.ClearTimeoutFun();
  stop_.request_stop();
  executor_.Stop(/*drain=*/true);
  query_.reset();
}

void QueryTurnSrver::set_query_turn_srver(bool enable) {
  executor_.SubmitRun([this, enable] {
    KELVO_LOG(logger_, kLogInfo, "[{}] {} query turn", name_, enable ? "Resume" : "Pause");
    enabled_ = enable;
  });
}

void QueryTurnSrver::DoingQueryTurnSrv() {
  const std::chrono::milliseconds now = clock_();
  if (!enabled_) {
    if (last_query_ && now - *last_query_ > kIdleConnectionLife) query_->Disconnect();
    return;
  }
  if (last_query_ && now - *last_query_ < kQueryInterval) return;
  last_query_ = now;

  if (auto master = query_->Run(stop_.get_token())) {
    on_success_(query_->turn_id(), *master);
  } else {
    on_failed_(query_->turn_id(), kErrorMasterUnreachable);
  }
}

}  // namespace kelvo::core
