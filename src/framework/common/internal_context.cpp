// The life cycle and the configuration of the shared context.
#include "framework/common/internal_context.h"

#include <csignal>
#include <utility>

#include "common/config_values.h"
#include "framework/common/c_string.h"
#include "kelvo/config_manager.h"
#include "kelvo/zemba/singleton.h"
#include "zemba/string_utils.h"

namespace kelvo::core {

KelvoInternalContext::KelvoInternalContext(KelvoContextType type, const ContextClocks& clocks)
    : type_(type),
      monotonic_clock_(clocks.monotonic),
      master_info_manager_([this] { return master_id(); }, clocks.wall),
      task_manager_([this] { return master_id(); }, clocks.monotonic),
      module_manager_(*this),
      default_send_callback_(module_manager_, application()) {
  callback_thread_.set_name("callback");
}

void KelvoInternalContext::set_logger(LoggerPtr logger) {
  logger_ = std::move(logger);
  master_info_manager_.set_logger(logger_);
  task_manager_.set_logger(logger_);
}

bool KelvoInternalContext::Start() {
  // A write to a socket that its peer has closed must not end the host.
  std::signal(SIGPIPE, SIG_IGN);
  LoadConfig();
  WarnOfPortRangesPastLastPort(config().lan(), logger_);
  module_manager_.LoadAllModules();
  if (!callback_thread_.Start(1)) {
    if (!running_) module_manager_.StopAllModules();
    return false;
  }
  callback_thread_.set_on_run_before_stop([this] { FinishStop(); });
  listeners_cleared_ = false;
  // Before `OnStart`, whose threads may send at once.
  task_manager_.enable(true);
  running_ = true;
  OnStart();
  // A factory that gave nothing gets another chance now that the session runs.
  module_manager_.LoadAllModules();
  GetGlobalState().init(config_.manager(), logger_);
  callback_thread_.RunEvery(kCheckInterval, [this] { QueueCheck(); });
  return true;
}

bool KelvoInternalContext::Stop() {
  if (callback_thread_.IsExecutorThread()) return false;
  running_ = false;
  callback_thread_.ClearTimeoutFun();
  return callback_thread_.Stop(/*drain=*/true);
}

// A host callback may hold the thread past the time the check came due. Answers that reached the
// context meanwhile wait in the queue, so the check takes its turn behind them: a receiver that
// has confirmed is not failed for a delay that was the host's.
void KelvoInternalContext::QueueCheck() {
  if (check_queued_) return;
  check_queued_ = callback_thread_.Submit([this, now = monotonic_clock_()] {
    check_queued_ = false;
    CheckPeriodically(now);
  }) > 0;
}

void KelvoInternalContext::CheckPeriodically(std::chrono::milliseconds now) {
  task_manager_.CheckStatus(now);
  handled_sids_.DropExpired(now);
}

void KelvoInternalContext::EndSends() {
  callback_thread_.Submit([this] { FailSendsAsStopped(); });
}

void KelvoInternalContext::FailSendsAsStopped() {
  task_manager_.enable(false);
  task_manager_.ClearSendCallback(kErrorStopped);
}

void KelvoInternalContext::FinishStop() {
  OnStop();
  FailSendsAsStopped();
  // A timer that was running when the stop began has armed itself again, and may be a module's.
  callback_thread_.ClearTimeoutFun();
  module_manager_.StopAllModules();
  master_info_manager_.Clear();
  connection_info_manager_.Clear();
  handled_sids_.Clear();
}

int KelvoInternalContext::AddConfig(const char* json) {
  const ConfigText text(OrEmpty(json));
  text.LogIfIgnored(logger_);
  return AddConfig(text);
}

int KelvoInternalContext::AddConfig(const ConfigText& text) {
  if (running_) {
    config_.MergeNow(text, logger_);
  } else {
    config_.Queue(text, logger_);
  }
  return kErrorNone;
}

int KelvoInternalContext::GetLanBroadcastPort() const {
  return static_cast<int>(config().Lock()->lan_config().broadcast_port());
}

void KelvoInternalContext::StoreLanBroadcastPort(uint16_t port) {
  config().Lock()->mutable_lan_config()->set_broadcast_port(port);
}

void KelvoInternalContext::StoreRegion(KelvoRegion region) {
  config().Lock()->mutable_wan_config()->set_region(region);
}

void KelvoInternalContext::StoreWanId(const std::string& wan_id) {
  config().Lock()->mutable_wan_config()->set_wan_id(wan_id);
}

std::string KelvoInternalContext::wan_id() const { return config().Lock()->wan_config().wan_id(); }

int KelvoInternalContext::GetWanId(KelvoString<255>& out) {
  out = wan_id();
  return kErrorNone;
}

GlobalState& KelvoInternalContext::GetGlobalState() {
  return zemba::Singleton<GlobalState>::instance();
}

std::wstring KelvoInternalContext::log_path() const {
  return zemba::StringUtils::UTF8CharToUnicode(log_path_utf8());
}

void KelvoInternalContext::Log(KelvoLogLevel level, const char* text) {
  KELVO_LOG(logger_, static_cast<zemba::LogLevel>(level), "{}", CopyText(text));
}

void KelvoInternalContext::set_adaptors(AdaptorTable adaptors) {
  // The run loop goes on changing its own records, so other threads get copies.
  AdaptorTable copies;
  adaptors.ForEachDelete([&](const std::string& key, const auto& adaptor, bool& /*remove*/) {
    copies.ReplaceGet(key, *adaptor);
  });
  adaptors_.write(copies);
}

KelvoCallback& KelvoInternalContext::application() {
  if (type_ == kKelvoContextMaster) return master_callback_;
  return servant_callback_;
}

std::vector<KelvoCallback*> KelvoInternalContext::application_listeners() const {
  if (type_ == kKelvoContextMaster) return master_callback_.listeners();
  return servant_callback_.listeners();
}

void KelvoInternalContext::ClearListeners() {
  listeners_cleared_ = true;
  if (type_ == kKelvoContextMaster) return master_callback_.clear_master_callback();
  servant_callback_.clear_servant_callback();
}

}  // namespace kelvo::core
