#include "framework/master/tcpturn/request_turn_srver.h"

#include <algorithm>

#include "framework/master/tcpturn/tcp_turn_srv_connector.h"
#include "kelvo/config_manager.h"
#include "kelvo/errors.h"

namespace kelvo::core {
namespace {

constexpr std::chrono::milliseconds kNoMorePasses{0};

}  // namespace

RequestTurnSrver::RequestTurnSrver(TurnHost& host, ConfigManager& config, MillisecondClock clock)
    : host_(host), config_(config), clock_(std::move(clock)) {
  executor_.set_name("reqturnsrv");
}

RequestTurnSrver::~RequestTurnSrver() {
  if (service_) Stop();
}

void RequestTurnSrver::Start(const LoggerPtr& logger) {
  std::lock_guard lock(mutex_);
  if (service_) {
    KELVO_LOG(logger_, kLogInfo, "RequestTurnSrver already running");
    return;
  }
  logger_ = logger;
  const Config config = config_.Snapshot();
  if (config.wan_config().wan_id().empty()) {
    KELVO_LOG(logger_, kLogInfo, "RequestTurnSrver not need to start, turnid is empty");
    return;
  }

  service_.emplace(config, logger_);
  uuid_ = host_.identity().uuid;
  schedule_ = {};
  stop_ = {};
  need_request_ = true;
  KELVO_LOG(logger_, kLogInfo, "Start req turn , turnid = {}, url = {}, fixed_appid = {}",
            service_->turnid(), service_->allocation_url(), config.lan_config().fixed_appid());
  executor_.Start(1);
  executor_.AddTimeoutFun([this] { return static_cast<int>(DoingReqTurnSrv().count()); },
                          kPassInterval);
}

void RequestTurnSrver::Stop() {
  std::lock_guard lock(mutex_);
  KELVO_LOG(logger_, kLogInfo, "RequestTurnSrver::Stop");
  if (!service_) return;
  stop_.request_stop();
  executor_.Stop(/*drain=*/true);

  release_.Begin(*service_, uuid_, config_.wan(), logger_);
  links_.clear();
  service_.reset();
}

std::chrono::milliseconds RequestTurnSrver::DoingReqTurnSrv() {
  if (stop_.stop_requested()) return kNoMorePasses;
  // A release that overtook the new allocation would delete it.
  if (release_.running()) {
    KELVO_LOG(logger_, kLogInfo, "still deleting turn, count = {}", 1);
    return kPassInterval;
  }
  if (!need_request_) return kPassInterval;
  if (const auto wait = schedule_.Remaining(clock_()); wait > wait.zero()) {
    return std::min(wait, kPassInterval);
  }

  uuid_ = host_.identity().uuid;
  if (uuid_.empty()) {
    KELVO_LOG(logger_, kLogWarning, "uuid is empty");
    return kPassInterval;
  }
  return Allocate() ? kPassInterval : kNoMorePasses;
}

// Returns whether the service may be asked again.
bool RequestTurnSrver::Allocate() {
  links_.clear();
  // Not earlier, for a closing link sets it; not later, or a change made meanwhile would be lost.
  need_request_ = false;

  const auto allocation =
      service_->RequestTurnSrvInfoV2(host_.identity(), config_.wan(), stop_.get_token());
  if (allocation.result != kErrorNone) {
    ReportFailure(allocation);
    return !allocation.token_refused;
  }

  schedule_.OnSuccess(clock_());
  for (const TurnsrvInfo& relay : allocation.relays) {
    links_.push_back(std::make_unique<TcpTurnSrvConnector>(host_, relay, config_.lan(), logger_,
                                                           [this] { RequestTurnsrv(); }));
    links_.back()->StartConnect();
  }
  return true;
}

void RequestTurnSrver::ReportFailure(const TurnService::Allocation& allocation) {
  need_request_ = true;
  schedule_.OnFailure(clock_(), logger_);
  if (allocation.refusal) host_.OnTokenInvalid(*allocation.refusal);
  host_.OnTurnException(service_->turnid(), kErrorTurnFailed);
}

}  // namespace kelvo::core
