#include "framework/servant/kelvo_servant.h"

#include "common/utils.h"
#include "networking/net_base/asio_common/io_poller.h"
#include "zemba/promise.h"

namespace kelvo::core {
namespace {

constexpr std::chrono::seconds kRunInterval{2};
constexpr std::chrono::seconds kDiscoverySocketLifetime{10};

}  // namespace

KelvoServant::KelvoServant()
    : poller_(CreateIoPollerThread()),
      discovery_(
          context_.config(),
          {.poller = poller_,
           .is_running = [this] { return context_.IsRunning(); },
           .on_announcement = [this](const BroadcastInfo& info) { context_.PostBroadCast(info); },
           .socket_lifetime = kDiscoverySocketLifetime}) {}

KelvoServant::~KelvoServant() {
  if (executor_.alive()) Stop();
}

void KelvoServant::set_logger(const LoggerPtr& logger) {
  context_.set_logger(logger);
  adaptor_manager_.set_logger(logger);
  poller_->set_logger(logger);
}

int KelvoServant::Start() {
  executor_.set_name("kelvoservant");
  if (!executor_.Start(1)) return kErrorInvalidState;
  if (!poller_->Start("kelvoservantpoller", 1) || !context_.Start()) {
    executor_.Stop(/*drain=*/true);
    poller_->Stop();
    return kErrorInvalidState;
  }
  LogBanner("StartServant");

  executor_.Submit([this] {
    discovery_.Start(logger());
    KELVO_LOG(logger(), kLogInfo, "AddFireWall ");
    Utils::SetFirewallRule();
    KELVO_LOG(logger(), kLogInfo, "AddFireWall end");
    RunOnce();
  });
  executor_.RunEvery(kRunInterval, [this] { RunOnce(); });
  return kErrorNone;
}

int KelvoServant::Stop() {
  context_.PrepareToStop();
  executor_.set_on_run_before_stop([this] { discovery_.CloseSockets(); });
  if (executor_.Stop(/*drain=*/true)) {
    context_.Stop();
    poller_->Stop();
    discovery_.Clear();
    local_adaptors_.Clear();
  }
  StopAirPlayMdnsRelay();
  airplay_configured_ = false;
  LogBanner("StopServant");
  return kErrorNone;
}

int KelvoServant::Connect(const std::string& encoded_addr, const std::string& info) {
  // A task that was accepted always runs, since a stop drains the queue.
  zemba::Promise<int> result;
  const auto connect = [&] { result.SetValue(context_.Connect(encoded_addr, info)); };
  return executor_.SubmitRun(connect) < 0 ? kErrorNotStarted : result.GetValue();
}

int KelvoServant::SetLanBroadcastPort(uint16_t port) {
  KELVO_LOG(logger(), kLogInfo, "SetLanBroadcastPort , port = {}", port);
  context_.StoreLanBroadcastPort(port);
  executor_.SubmitRun([this, port] {
    KELVO_LOG(logger(), kLogInfo, "UpdateLanBroadcastPort");
    discovery_.ChangePort(port);
    context_.RestartTurn();
    context_.Close();
  });
  return kErrorNone;
}

int KelvoServant::GetAvailableMasterInfos(KelvoMasterInfo* out, uint32_t count) {
  const int copied = context_.GetAvailableMasterInfos(out, count);
  for (int i = 0; i < copied; ++i) {
    KELVO_LOG(logger(), kLogDetail, "Get available master , code = {}, info = {}",
              out[i].master_code.view(), out[i].master_info.view());
  }
  KELVO_LOG(logger(), kLogDetail, "Get available master size = {}", copied);
  return copied;
}

int KelvoServant::StartAirPlayMdnsRelay(const std::string& wanid) {
  std::unique_lock lock(airplay_mutex_);
  if (!airplay_relay_) airplay_relay_ = std::make_unique<AirplayMdnsRelay>(logger(), context_);
  // Loading again, or for a running context, would undo what has been set since.
  if (!airplay_configured_.exchange(true) && !context_.IsRunning()) context_.LoadConfig();
  AirplayMdnsRelay& relay = *airplay_relay_;
  lock.unlock();
  relay.Start(wanid);
  return kErrorNone;
}

void KelvoServant::StopAirPlayMdnsRelay() {
  std::unique_lock lock(airplay_mutex_);
  AirplayMdnsRelay* const relay = airplay_relay_.get();
  lock.unlock();
  if (relay != nullptr) relay->Stop();
}

void KelvoServant::RunOnce() {
  KELVO_LOG(logger(), kLogDetail, "Run once begin");
  FollowAdaptors();
  LookForMasters();
}

void KelvoServant::FollowAdaptors() {
  const auto adaptors = adaptor_manager_.GetAllNetworkAdaptors();
  KELVO_LOG(logger(), kLogDetail, "Run once get adaptors , size {}", adaptors.size());
  context_.set_adaptors(adaptors);

  const LocalAdaptors::Changes changes = local_adaptors_.Update(adaptors, logger());
  for (const NetAdaptor& adaptor : changes.readdressed) discovery_.RemoveAdaptor(adaptor);
  for (const NetAdaptor& adaptor : changes.lost) {
    discovery_.RemoveAdaptor(adaptor);
    LeaveMasterIfReachedThrough(adaptor);
  }
  for (const NetAdaptor& adaptor : changes.added) discovery_.AddAdaptor(adaptor);
  KELVO_LOG(logger(), kLogDetail, "Run once after range adaptors");

  discovery_.ApplyAdaptorChanges();
  if (changes.any()) context_.UpdateActiveLocalAdaptors(local_adaptors_.usable());
  KELVO_LOG(logger(), kLogDetail, "Run once after update local adaptors");
}

void KelvoServant::LookForMasters() {
  discovery_.RenewOldSockets();
  KELVO_LOG(logger(), kLogDetail, "Run once after reset broadcast sockets");
  discovery_.sender().SendQuerySignal();
  KELVO_LOG(logger(), kLogDetail, "Run once after send query signal");
  discovery_.Receive();
  KELVO_LOG(logger(), kLogDetail, "Run once after receive broadcast");
}

void KelvoServant::LeaveMasterIfReachedThrough(const NetAdaptor& lost) {
  const std::string master_id = context_.master_id();
  KelvoConnectionInfo master;
  KelvoConnectionExtraInfo way;
  if (context_.GetConnectionInfo(master_id.c_str(), master) != kErrorNone) return;
  if (context_.GetConnectionExtraInfo(master_id.c_str(), way) != kErrorNone) return;
  if (way.adaptor_uuid.view() != lost.uuid()) return;

  KELVO_LOG(logger(), kLogInfo,
            "Adaptor unavailable, uuid same with current master, uuid = {} , ip = {},", lost.uuid(),
            lost.ip());
  context_.Close();
  context_.RemoveMastersByAddr(master.ip);
}

void KelvoServant::LogBanner(const char* title) const {
  KELVO_LOG(logger(), kLogBanner, "\n\n{}{}{}\nkelvoversion = {}\n{}{}{}\n", kLogSeperator, title,
            kLogSeperator, kKelvoVersion, kLogSeperator, title, kLogSeperator);
}

}  // namespace kelvo::core
