#include "framework/servant/mdns_relay/airplay_mdns_relay.h"

#include <utility>

#include "common/socket_utils.h"
#include "framework/servant/mdns_relay/address_probe.h"
#include "framework/servant/mdns_relay/airplay_records.h"
#include "framework/servant/mdns_relay/mdns_sender.h"
#include "framework/servant/servant_context.h"
#include "framework/servant/tcpturn/turn_query.h"
#include "kelvo/config_manager.h"

namespace kelvo::core {
namespace {

constexpr std::chrono::milliseconds kFirstAnnouncementDelay{1000};
constexpr std::chrono::milliseconds kAnnouncementInterval{10000};
constexpr int kEndTimer = 0;

}  // namespace

AirplayMdnsRelay::AirplayMdnsRelay(LoggerPtr logger, KelvoServantContext& context)
    : logger_(std::move(logger)), context_(context) {
  KELVO_LOG(logger_, kLogInfo, "AirplayMdnsRelay::AirplayMdnsRelay()");
  executor_.set_name("airplay_mdns_relay");
}

AirplayMdnsRelay::~AirplayMdnsRelay() {
  KELVO_LOG(logger_, kLogInfo, "AirplayMdnsRelay::~AirplayMdnsRelay()");
  Stop();
}

void AirplayMdnsRelay::Start(const std::string& wanid) {
  if (executor_.IsExecutorThread()) {
    CancelRun();
    return BeginRun(wanid);
  }
  const std::lock_guard lock(thread_mutex_);
  JoinThread();
  if (!executor_.Start(1)) {
    KELVO_LOG(logger_, kLogError, "AirplayMdnsRelay thread start failed");
    return;
  }
  BeginRun(wanid);
}

void AirplayMdnsRelay::Stop() {
  if (executor_.IsExecutorThread()) return CancelRun();
  const std::lock_guard lock(thread_mutex_);
  JoinThread();
}

void AirplayMdnsRelay::CancelRun() {
  KELVO_LOG(logger_, kLogInfo, "AirplayMdnsRelay::Stop");
  const std::lock_guard lock(run_mutex_);
  run_.request_stop();
}

void AirplayMdnsRelay::BeginRun(const std::string& wanid) {
  KELVO_LOG(logger_, kLogInfo, "AirplayMdnsRelay::Start, wanid = {}", wanid);
  const std::lock_guard lock(run_mutex_);
  if (joining_) return;
  run_ = {};
  executor_.Submit([this, wanid, stop = run_.get_token()] { Run(wanid, stop); });
}

void AirplayMdnsRelay::JoinThread() {
  const auto set_joining = [this](bool joining) {
    const std::lock_guard lock(run_mutex_);
    joining_ = joining;
  };
  set_joining(true);
  CancelRun();
  executor_.Stop(/*drain=*/true);
  set_joining(false);
}

void AirplayMdnsRelay::Run(const std::string& wanid, const std::stop_token& stop) {
  if (stop.stop_requested()) return;
  const auto master = TurnQuery(context_.config(), logger_, TurnQuery::kOneShot, wanid).Run(stop);
  if (!master) {
    KELVO_LOG(logger_, kLogInfo, "AirplayMdnsRelay queryturn failed");
    return DoCallback(kAirPlayRelayQueryFailed, "", stop);
  }
  KELVO_LOG(logger_, kLogInfo, "AirplayMdnsRelay queryturn, master_info={}", master->master_info());

  const std::string receiver_id = context_.config().lan().airplay_receiver_id();
  const auto panel = ParseAirplayInfo(master->master_info(), logger_);
  // Whether the texts fit does not depend on the address, so a misfit is refused before the probe.
  if (!panel || !BuildAirplayAnnouncement(*panel, receiver_id, /*address=*/0)) {
    KELVO_LOG(logger_, kLogInfo, "AirplayMdnsRelay::ParseAirplayInfo failed");
    return DoCallback(kAirPlayRelayBadMasterInfo, "", stop);
  }
  KELVO_LOG(logger_, kLogInfo, "{} {} {}", panel->panel_name, panel->hwaddr, panel->port);
  FindAndAnnounce(*panel, receiver_id, stop);
}

void AirplayMdnsRelay::FindAndAnnounce(const AirplayInfo& panel, const std::string& receiver_id,
                                       const std::stop_token& stop) {
  const auto address = CheckConnectableIp(panel.addresses, panel.port, stop, logger_);
  if (!address) {
    KELVO_LOG(logger_, kLogInfo, "AirplayMdnsRelay failed, no connectable ip");
    return DoCallback(kAirPlayRelayNoAddress, "", stop);
  }
  KELVO_LOG(logger_, kLogInfo, "AirplayMdnsRelay connectable ip = {}",
            SocketUtils::FormatIpv4(*address));
  KeepAnnouncing(*BuildAirplayAnnouncement(panel, receiver_id, *address), panel.panel_name, stop);
}

void AirplayMdnsRelay::KeepAnnouncing(const std::string& message, const std::string& panel_name,
                                      const std::stop_token& stop) {
  const auto announce = [this, message, panel_name, stop, announced = false]() mutable {
    if (stop.stop_requested()) return kEndTimer;
    const MdnsSendResult result = SendMdnsMessage(message);
    if (result == MdnsSendResult::kNoSocket) {
      DoCallback(kAirPlayRelayNoSocket, "", stop);
      return kEndTimer;
    }
    if (result == MdnsSendResult::kSent && !std::exchange(announced, true)) {
      DoCallback(kAirPlayRelayAnnounced, panel_name, stop);
    }
    return static_cast<int>(kAnnouncementInterval.count());
  };
  executor_.AddTimeoutFun(announce, kFirstAnnouncementDelay);
}

void AirplayMdnsRelay::DoCallback(AirPlayMdnsRelayStatus status, const std::string& text,
                                  const std::stop_token& stop) {
  if (stop.stop_requested()) {
    KELVO_LOG(logger_, kLogInfo, "Ignore callback, result = {}", status);
    return;
  }
  KELVO_LOG(logger_, kLogInfo, "Before OnAirPlayMdnsRelayResult callback, result = {}", status);
  context_.OnAirPlayMdnsRelayResult(status, text.c_str());
  KELVO_LOG(logger_, kLogInfo, "After OnAirPlayMdnsRelayResult callback");
}

}  // namespace kelvo::core
