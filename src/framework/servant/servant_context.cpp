#include "framework/servant/servant_context.h"

#include <algorithm>

#include "common/socket_utils.h"
#include "framework/servant/client/master_record.h"
#include "framework/servant/master_choice.h"
#include "networking/net_protocols/broadcast_info.h"
#include "zemba/clock.h"

namespace kelvo::core {
namespace {

constexpr std::chrono::seconds kAutoConnectInterval{1};
// How the application hears of a failed query, whatever the cause.
constexpr int kTurnQueryFailed = 2;

// How good a way to a peer an adaptor is. One of rank 0 is never named as that way.
int Rank(AdaptorType type) {
  switch (type) {
    case kAdaptorWired:
      return 5;
    case kAdaptorGeneric:
      return 4;
    case kAdaptorWireless:
      return 2;
    case kAdaptorTurnRelay:
      return 1;
    default:
      return 0;
  }
}

bool Reaches(const NetAdaptor& adaptor, const std::string& ip) {
  return SocketUtils::IsIpSameSegment(ip, adaptor.ip(), adaptor.mask());
}

}  // namespace

KelvoServantContext::KelvoServantContext()
    : KelvoInternalContext(kKelvoContextServant),
      query_turn_srver_(
          config(), "QUERYTURN", std::bind_front(&KelvoServantContext::OnTurnQuerySuccess, this),
          [this](const std::string& turn_id, int) { OnTurnException(turn_id, kTurnQueryFailed); }) {
}

void KelvoServantContext::OnStart() {
  connections_.AcceptConnections();
  query_turn_srver_.Start(wan_id(), logger());
  callback_thread().RunEvery(kAutoConnectInterval, [this] {
    TryConnect();
    if (master_info_manager().Check()) CallbackMasterInfoUpdated();
  });
}

void KelvoServantContext::OnStop() {
  KELVO_LOG(logger(), kLogWarning, "OnStop");
  query_turn_srver_.Stop();
  StoreWanId("");
  KELVO_LOG(logger(), kLogWarning, "Wan id cleared");
  active_adaptors_.write({});
  auto_connect_types_.clear();
  connections_.DoClose();
}

int KelvoServantContext::Post(zemba::FixedThreadPoolExecutor::Task task) {
  return callback_thread().Submit(std::move(task)) < 0 ? kErrorNotStarted : kErrorNone;
}

int KelvoServantContext::Connect(const std::string& encoded_addr, const std::string& info) {
  LeaveForGood();
  return Post([this, encoded_addr, info] { ConnectToNamed(encoded_addr, info); });
}

void KelvoServantContext::ConnectToNamed(const std::string& encoded_addr, const std::string& info) {
  connect_info_ = info;
  KELVO_LOG(logger(), kLogInfo,
            "CONNECT: Try connect to specific addr , encodedaddr = {}, info = {}", encoded_addr,
            info);
  const auto master = NamedMaster(master_info_manager(), encoded_addr, info, logger());
  connections_.DoClose();
  if (!master) return connections_.ReportFailed("", kErrorBadAddress);

  // The end of the connection resumes the queries, so they pause only when there will be one.
  query_turn_srver_.set_query_turn_srver(false);
  KELVO_LOG(logger(), kLogInfo,
            "CONNECT: Connect to specific addr , encodedaddr = {}, info = {}, uuid = {}, "
            "readableaddr = {}",
            encoded_addr, info, master->uuid(), master->EncodeAddressToReadableString());
  using Attempt = ConnectionKeeper::Attempt;
  const Attempt attempt = connections_.Connect(*master, connect_info_);
  if (attempt != Attempt::kRefused && attempt != Attempt::kDropped) return;
  // No connection will end to resume them.
  ResumeTurnQueries();
  // The host was told that this join began, so it hears that a destroy cut it short.
  if (attempt == Attempt::kRefused) connections_.ReportFailed(master->uuid(), kErrorStopped);
}

int KelvoServantContext::EnableAutoConnect(KelvoMasterType type) {
  return Post([this, type] {
    KELVO_LOG(logger(), kLogInfo, "Enable auto connect , type = {}", type);
    auto_connect_types_.insert(type);
    TryConnect();
  });
}

void KelvoServantContext::TryConnect() {
  if (auto_connect_types_.empty() || connections_.current()) return;
  for (const auto& master : AutoConnectCandidates(master_info_manager(), auto_connect_types_)) {
    // A candidate that a stop refused is not reported, since the host began no join with it.
    if (!IsRunning() ||
        connections_.Connect(master, connect_info_) == ConnectionKeeper::Attempt::kEstablished) {
      return;
    }
  }
}

int KelvoServantContext::DisableAutoConnect() {
  LeaveForGood();
  return Post([this] {
    KELVO_LOG(logger(), kLogInfo, "Close and disable auto connect ");
    connections_.DoClose();
  });
}

// Auto-connect goes off ahead of the close's report, or a pass in between would connect again.
void KelvoServantContext::LeaveForGood() {
  Post([this] { auto_connect_types_.clear(); });
  connections_.CloseAndWait();
}

int KelvoServantContext::Close() {
  connections_.CloseAndWait();
  return Post([this] { connections_.DoClose(); });
}

int KelvoServantContext::SetWanId(const char* wanid) {
  KELVO_LOG(logger(), kLogInfo, "Servant SetWanId , wanid = {}", wanid);
  StoreWanId(wanid);
  RestartTurn();
  Close();
  return kErrorNone;
}

int KelvoServantContext::SetRegion(KelvoRegion region) {
  KELVO_LOG(logger(), kLogInfo, "Servant SetRegion, region = {}", region);
  StoreRegion(region);
  RestartTurn();
  return kErrorNone;
}

void KelvoServantContext::RestartTurn() {
  callback_thread().SubmitRun([this] {
    query_turn_srver_.Stop();
    // A listener that is called during the stop must not bring the queries back.
    if (IsRunning()) query_turn_srver_.Start(wan_id(), logger());
  });
}

void KelvoServantContext::OnTurnQuerySuccess(const std::string& turn_id,
                                             const MasterInfoInternal& info) {
  KELVO_LOG(logger(), kLogDetail, "OnTurnQuerySuccess master_type={}, turnid={}",
            info.master_type(), turn_id);
  for (size_t i = 0; i < info.ip_addresses().size(); ++i) {
    const SocketUtils::IpAddress& address = info.ip_addresses()[i];
    KELVO_LOG(logger(), kLogDetail, "OnTurnQuerySuccess ip_addresses[{}] channel={}, addr={}:{}", i,
              address.channel(), address.ip(), address.port());
  }
  callback_thread().SubmitRun([this, info] { AddKnownMaster(info); });
}

void KelvoServantContext::OnTurnException(const std::string& turn_id, int error) {
  callback_thread().SubmitRun([this, turn_id, error] {
    KELVO_LOG(logger(), kLogDetail, "OnTurnException, turnid={}, ec={}", turn_id, error);
    servant_callback().OnTurnException(turn_id.c_str(), error);
    KELVO_LOG(logger(), kLogDetail, "After OnTurnException callback");
  });
}

void KelvoServantContext::OnBroadCastReceived(const BroadcastInfo& info) {
  const BroadCastNotify& notify = info.notify;
  AddAnnouncedMaster(notify, SocketUtils::IpAddress(static_cast<int>(notify.cmd_channel()),
                                                    notify.ip(), static_cast<int>(notify.port())));
}

void KelvoServantContext::AddAnnouncedMaster(const BroadCastNotify& notify,
                                             const SocketUtils::IpAddress& address) {
  if (!notify.is_server_start() && !notify.is_device_discovery()) return;
  MasterInfoInternal master;
  master.set_master_type(kKelvoMasterLan);
  master.set_uuid(notify.master_uuid());
  master.set_master_code(notify.master_code());
  master.set_master_info(notify.master_info());
  master.AddIpAddress(address);
  AddKnownMaster(master);
}

void KelvoServantContext::AddKnownMaster(const MasterInfoInternal& master) {
  if (master_info_manager().Add(master, /*self=*/false)) CallbackMasterInfoUpdated();
}

void KelvoServantContext::CallbackMasterInfoUpdated() {
  KELVO_LOG(logger(), kLogInfo, "Before OnAvailableMasterinfoUpdated, callback = {}",
            &servant_callback());
  master_info_manager().Dump();
  servant_callback().OnAvailableMasterinfoUpdated();
  KELVO_LOG(logger(), kLogInfo, "After OnAvailableMasterinfoUpdated");
}

void KelvoServantContext::UpdateActiveLocalAdaptors(std::vector<NetAdaptor> adaptors) {
  active_adaptors_.write(std::move(adaptors));
}

void KelvoServantContext::UpdateServantConnectionExtraInfo(const std::string& uuid) {
  const std::string peer_ip = connection_info_manager().Get(uuid).ip;
  int best_rank = 0;
  for (const NetAdaptor& adaptor : active_adaptors_.read()) {
    if (!Reaches(adaptor, peer_ip) || Rank(adaptor.type()) <= best_rank) continue;
    best_rank = Rank(adaptor.type());
    connection_info_manager().SetConnExtraInfo(uuid, adaptor.uuid(), adaptor.ip(), adaptor.mask(),
                                               adaptor.type(), adaptor.type());
  }
}

bool KelvoServantContext::IsSameSubnetWithMaster() {
  const std::vector<NetAdaptor> adaptors = active_adaptors_.read();
  return std::ranges::any_of(master_.lan_ips.read(), [&](const std::string& ip) {
    return std::ranges::any_of(adaptors, [&](const auto& adaptor) { return Reaches(adaptor, ip); });
  });
}

int KelvoServantContext::ChannelAbility(const std::string& wanid) {
  return master_info_manager().GetChannelAbilityByWanId(wanid);
}

int KelvoServantContext::GetSelfMasterInfo(KelvoMasterInfo& out) {
  const std::optional<MasterInfoNotify> record = master_.record.read();
  if (!record) return kErrorConnectionNotFound;
  out = ToMasterRecord(*record);
  return kErrorNone;
}

int64_t KelvoServantContext::GetCurrentMilliSeconds() {
  const int64_t delta = master_.time_delta;
  if (delta == CurrentMaster::kUnknownTimeDelta) return kErrorNoMasterClock;
  // Unsigned, because a peer chooses the offset and so could make the sum overflow.
  return static_cast<int64_t>(static_cast<uint64_t>(zemba::WallMilliseconds()) + delta);
}

}  // namespace kelvo::core
