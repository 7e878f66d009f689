#include "framework/master/kelvo_master.h"

#include <future>

#include "common/header.h"
#include "common/utils.h"
#include "framework/common/c_string.h"
#include "framework/master/kelvo_master_instance.h"
#include "framework/master/kelvo_master_network.h"
#include "networking/net_adaptors/net_adaptor_manager.h"
#include "networking/net_discovery/lan_discovery.h"
#include "zemba/uuid.h"

namespace kelvo::core {
namespace {

constexpr std::chrono::seconds kDiscoverySocketLifetime{30};

// The host's data rides in every pass, for about three years.
constexpr uint64_t kBroadcastDataId = 1;
constexpr uint32_t kBroadcastDataDurationS = 100'000'000;
constexpr uint32_t kBroadcastDataIntervalS = 1;

std::string OrNewMasterId(const std::string& id) {
  return id.empty() ? "u_teacher_" + sole::uuid4().str() : id;
}

}  // namespace

KelvoMaster::KelvoMaster()
    : adaptor_manager_(std::make_unique<NetAdaptorManager>()),
      poller_(CreateIoPollerThread()),
      discovery_(MakeDiscovery()) {
  executor_.set_name("kelvomaster");
}

KelvoMaster::~KelvoMaster() { Stop(); }

int KelvoMaster::Start() {
  if (executor_.alive()) return kErrorInvalidState;
  // A request made during the start waits for its end; until then the master has no id.
  std::promise<void> settled;
  executor_.set_on_thread_begin([end = settled.get_future().share()](size_t) { end.wait(); });
  if (!executor_.Start(1)) return kErrorInvalidState;
  const bool started = StartSession();
  settled.set_value();
  if (!started) {
    executor_.Stop(/*drain=*/false);
    StopSession();
    return kErrorInvalidState;
  }
  executor_.Submit([this] {
    discovery_->Start(logger());
    KELVO_LOG(logger(), kLogInfo, "AddFireWall ");
    Utils::SetFirewallRule();
    KELVO_LOG(logger(), kLogInfo, "AddFireWall end");
    StartRunLoop();
  });
  return kErrorNone;
}

int KelvoMaster::Stop() {
  executor_.set_on_run_before_stop([this] { discovery_->CloseSockets(); });
  if (executor_.Stop(/*drain=*/true)) {
    StopSession();
    std::lock_guard lock(cache_mutex_);
    cached_code_.clear();
    cached_info_.clear();
  }
  KELVO_LOG(logger(), kLogBanner, "\n\n{}StopMaster{}\nkelvoversion = {}\n{}StopMaster{}\n",
            kLogSeperator, kLogSeperator, kKelvoVersion, kLogSeperator, kLogSeperator);
  return kErrorNone;
}

int KelvoMaster::DeActive() {
  executor_.SubmitRun([this] {
    KELVO_LOG(logger(), kLogInfo, "{} DeActiveMaster", kLogSeperator);
    context_.master_network()->Stop();
    context_.Stop();
    executor_.ClearTimeoutFun();
    for (const auto& [uuid, instance] : instances_) MasterInstanceDeactive(*instance);
  });
  return kErrorNone;
}

int KelvoMaster::ReActive(const char* master_id) {
  executor_.SubmitRun([this, id = OrNewMasterId(CopyText(master_id))] {
    KELVO_LOG(logger(), kLogInfo, "{} ReActiveMaster, masterid = {}", kLogSeperator, id);
    if (context_.IsRunning()) return;
    ApplyCachedMasterInfo();
    if (context_.Start() && context_.master_network()->Start(id)) StartRunLoop();
  });
  return kErrorNone;
}

int KelvoMaster::SetMasterInfo(const char* master_code, const char* master_info) {
  const std::string code = CopyText(master_code);
  const std::string info = CopyText(master_info);
  {
    std::lock_guard lock(cache_mutex_);
    cached_code_ = code;
    cached_info_ = info;
  }
  const int task = executor_.SubmitRun([this, code, info] {
    KELVO_LOG(logger(), kLogInfo, "SetMasterInfo {} , {}", code, info);
    context_.SetSelfMasterInfo(code, info);
    discovery_->sender().SetBroadcastMasterInfo(code, info);
  });
  if (task == zemba::FixedThreadPoolExecutor::kRefused) {
    KELVO_LOG(logger(), kLogInfo, "SetCacheMasterInfo {} , {}", code, info);
  }
  return kErrorNone;
}

int KelvoMaster::SetLanBroadcastPort(uint16_t port) {
  KELVO_LOG(logger(), kLogInfo, "SetLanBroadcastPort , port = {}", port);
  context_.StoreLanBroadcastPort(port);
  executor_.SubmitRun([this, port] {
    KELVO_LOG(logger(), kLogInfo, "UpdateLanBroadcastPort");
    discovery_->ChangePort(port);
    if (const auto network = context_.master_network()) network->CloseAll();
    context_.RestartTurn();
  });
  return kErrorNone;
}

int KelvoMaster::SetBroadCastData(const char* data) {
  const int task = executor_.SubmitRun([this, text = CopyText(data)] {
    KELVO_LOG(logger(), kLogInfo, "UpdateBroadcastData");
    discovery_->sender().SetBroadCastContent(kBroadcastDataId, text.data(),
                                             static_cast<int>(text.size()), kBroadcastDataDurationS,
                                             kBroadcastDataIntervalS);
  });
  return task == zemba::FixedThreadPoolExecutor::kRefused ? kErrorSendRefused : kErrorNone;
}

std::unique_ptr<LanDiscovery> KelvoMaster::MakeDiscovery() {
  const auto relay = [this](const BroadCastNotify& announcement, std::set<std::string>& reached) {
    const auto network = context_.master_network();
    if (network) network->master_dispatch().SendBroadCastToAll(announcement, reached);
    return network != nullptr;
  };
  LanDiscovery::Options options = {
      .poller = poller_,
      .is_running = [this] { return context_.IsRunning(); },
      .on_announcement = [this](const BroadcastInfo& info) { context_.PostBroadCast(info); },
      .socket_lifetime = kDiscoverySocketLifetime,
      .master = {.master_id = [this] { return context_.master_id(); }, .relay = relay}};
  return std::make_unique<LanDiscovery>(context_.config(), std::move(options));
}

// The context is stopped here, so it calls no listener under the lock.
void KelvoMaster::ApplyCachedMasterInfo() {
  std::lock_guard lock(cache_mutex_);
  if (cached_code_.empty() && cached_info_.empty()) return;
  KELVO_LOG(logger(), kLogInfo, "Cached, SetMasterInfo {} , {}", cached_code_, cached_info_);
  context_.SetSelfMasterInfo(cached_code_, cached_info_);
}

bool KelvoMaster::StartSession() {
  adaptor_manager_->set_logger(logger());
  poller_->set_logger(logger());
  const auto network = std::make_shared<KelvoMasterNetwork>(context_);
  context_.set_master_network(network);
  ApplyCachedMasterInfo();
  if (!context_.Start()) return false;

  const std::string teacher_id = context_.config().lan().teacher_id();
  if (!IsAcceptableId(teacher_id)) {
    // Servants take no such id from each other either.
    KELVO_LOG(logger(), kLogError,
              "StartMaster failed, teacher_id of {} bytes, at most {} and with no NUL",
              teacher_id.size(), kMaxIdBytes);
    return false;
  }
  const std::string master_id = OrNewMasterId(teacher_id);
  if (!network->Start(master_id)) return false;
  KELVO_LOG(logger(), kLogBanner,
            "\n\n{}StartMaster{}\nkelvoversion = {}, masterid = {}, server_port = {}\n"
            "{}StartMaster{}\n",
            kLogSeperator, kLogSeperator, kKelvoVersion, master_id, 0, kLogSeperator,
            kLogSeperator);
  return poller_->Start("kelvomasterpoller", 1);
}

// The listeners go after the network, whose close notices need their links, and before their pool.
void KelvoMaster::StopSession() {
  // Closing the connections tells of departures, but no receiver of a send has left.
  context_.EndSends();
  const auto network = context_.master_network();
  network->Stop();
  context_.Stop();
  instances_.clear();
  poller_->Stop();
  discovery_->Clear();
  context_.set_master_network(nullptr);
}

void KelvoMaster::StartRunLoop() {
  RunOnce();
  executor_.RunEvery(kRunInterval, [this] { RunOnce(); });
}

void KelvoMaster::RunOnce() {
  const auto adaptors = adaptor_manager_->GetAllNetworkAdaptors();
  context_.set_adaptors(adaptors);
  adaptors.ForEach([this](const auto& adaptor) { FollowAdaptor(*adaptor); });
  discovery_->ApplyAdaptorChanges();
  discovery_->RenewOldSockets();
  Announce();
}

// Listens first, so that a servant's query is answered in the same pass.
void KelvoMaster::Announce() {
  const std::set<std::string> query_sources = discovery_->Receive();
  std::unique_lock lock(cache_mutex_);
  const std::string code = cached_code_;
  lock.unlock();
  LocalBroadcastSender& sender = discovery_->sender();
  sender.SetBroadcastMasterInfo(code, std::string(GetSelfMasterInfo().master_info.view()));
  sender.SendBroadCast(query_sources);
}

void KelvoMaster::FollowAdaptor(const NetAdaptor& adaptor) {
  if (!adaptor.alive()) {
    if (const auto gone = instances_.extract(adaptor.uuid())) {
      KELVO_LOG(logger(), kLogInfo, "Adaptor unavailable, uuid = {} , ip = {},", adaptor.uuid(),
                gone.mapped()->adaptor().ip());
      MasterInstanceDeactive(*gone.mapped());
    }
    return;
  }
  if (!adaptor.IsIpValid()) return;

  std::unique_ptr<KelvoMasterInstance>& instance = instances_[adaptor.uuid()];
  if (!instance) instance = std::make_unique<KelvoMasterInstance>(context_, adaptor, poller_);
  if (instance->adaptor().ip() != adaptor.ip()) {
    KELVO_LOG(logger(), kLogInfo, "Adaptor changeip, uuid = {} , preip = {} , newip = {}",
              adaptor.uuid(), instance->adaptor().ip(), adaptor.ip());
    MasterInstanceDeactive(*instance);
  }
  if (!instance->adaptor().alive()) {
    instance->set_adaptor(adaptor);
    KELVO_LOG(logger(), kLogInfo, "Adaptor available , uuid = {} , ip = {}", adaptor.uuid(),
              adaptor.ip());
  }
  // A listener that could not be opened is tried again in every pass.
  if (instance->Active()) MasterInstanceActive(*instance);
}

void KelvoMaster::MasterInstanceActive(KelvoMasterInstance& instance) {
  context_.OnSelfMasterInfoAdd(instance.Address());
  discovery_->AddAdaptor(instance.adaptor(), instance.Address().port());
}

void KelvoMaster::MasterInstanceDeactive(KelvoMasterInstance& instance) {
  if (instance.IsServerReady()) {
    discovery_->RemoveAdaptor(instance.adaptor(), instance.Address().port());
    context_.OnSelfMasterInfoRemove(instance.Address());
  }
  instance.DeActive();
}

}  // namespace kelvo::core
