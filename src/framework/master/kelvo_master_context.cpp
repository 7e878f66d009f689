#include "framework/master/kelvo_master_context.h"

#include <utility>

#include "common/utils.h"
#include "framework/common/c_string.h"
#include "framework/master/kelvo_master_network.h"
#include "framework/master/participant_notifier.h"
#include "framework/master/server/rudp_reconnectable_server.h"
#include "framework/master/tcpturn/request_turn_srver.h"
#include "networking/net_protocols/broadcast_info.h"

namespace kelvo::core {

KelvoMasterContext::KelvoMasterContext()
    : KelvoInternalContext(kKelvoContextMaster),
      request_turn_srver_(
          std::make_unique<RequestTurnSrver>(static_cast<TurnHost&>(*this), config())) {}

KelvoMasterContext::~KelvoMasterContext() = default;

void KelvoMasterContext::set_master_network(const std::shared_ptr<KelvoMasterNetwork>& network) {
  master_network_.write(network);
}

void KelvoMasterContext::OnStart() {
  rudp_server_.write(std::make_shared<RudpReconnectableServer>(*this, config().lan().rudp_port()));
  request_turn_srver_->Start(logger());
  callback_thread().RunEvery(kCheckInterval, [this] { CheckAvailableMasters(); });
}

void KelvoMasterContext::OnStop() {
  rudp_server_.write(nullptr);
  request_turn_srver_->Stop();
  self_master_info_.Clear();
}

int KelvoMasterContext::SetRegion(KelvoRegion region) {
  KELVO_LOG(logger(), kLogInfo, "Master SetRegion , region = {}", region);
  StoreRegion(region);
  RestartTurn();
  return kErrorNone;
}

int KelvoMasterContext::SetWanId(const char* wanid) {
  const std::string id = CopyText(wanid);
  KELVO_LOG(logger(), kLogInfo, "Master SetWanId , wanid = {}", id);
  StoreWanId(id);
  RestartTurn();
  return kErrorNone;
}

void KelvoMasterContext::RestartTurn() {
  callback_thread().SubmitRun([this] {
    request_turn_srver_->Stop();
    master_network()->CloseAll();
    StartTurn();
  });
}

// A listener that is called during the stop must not bring the registration back.
void KelvoMasterContext::StartTurn() {
  if (IsRunning()) request_turn_srver_->Start(logger());
}

int KelvoMasterContext::KickServant(const char* id, int reason) {
  const int task = callback_thread().SubmitRun(
      [this, id = CopyText(id), reason] { master_network()->Close(id, reason); });
  return task == zemba::FixedThreadPoolExecutor::kRefused ? kErrorNotStarted : kErrorNone;
}

int64_t KelvoMasterContext::SendCmd(SendRequest request) {
  const auto network = master_network();
  if (!network) return kErrorSendRefused;
  return network->SendCmd(std::move(request));
}

// Each copy carries its receiver's origin uuid; "" names the teacher. The master itself, and one
// that is not online, get no package.
std::set<std::string> KelvoMasterContext::PackageReceivers(
    const std::set<std::string>& targets) const {
  std::set<std::string> receivers;
  const auto network = master_network();
  if (!network) return receivers;
  const ParticipantDirectory& directory = network->master_dispatch().directory();
  const std::string self = master_id();
  for (const std::string& target : targets) {
    const ParticipantPtr to =
        directory.FindReceiver(target.empty() ? directory.GetTeacher() : target);
    if (to && to->GetOriginUUID() != self) receivers.insert(to->GetOriginUUID());
  }
  return receivers;
}

int64_t KelvoMasterContext::GetCurrentMilliSeconds() { return zemba::WallMilliseconds(); }

int KelvoMasterContext::master_protover() const { return kProtocolVersion; }

void KelvoMasterContext::SetSelfMasterInfo(const std::string& code, const std::string& info) {
  self_master_info_.SetTexts(code, info);
  if (!IsRunning()) return;
  KELVO_LOG(logger(), kLogInfo, "SetSelfMasterInfo , code = {}, info= {}", code, info);
  self_master_info_.set_uuid(master_id());
  callback_thread().SubmitRun([this] {
    RaiseSelfMasterInfoUpdated();
    if (config().wan().restart_turn_on_info_update()) {
      request_turn_srver_->Stop();
      StartTurn();
    }
    KELVO_LOG(logger(), kLogInfo, "After OnSelfMasterInfoUpdated");
    master_network()->OnMasterInfoUpdated();
  });
}

void KelvoMasterContext::OnSelfMasterInfoAdd(const SocketUtils::IpAddress& address) {
  if (!IsRunning()) return;
  KELVO_LOG(logger(), kLogInfo, "OnSelfMasterInfoAdd , master_id = {}, address= {}", master_id(),
            address.EncodeToString());
  self_master_info_.set_uuid(master_id());
  self_master_info_.AddAddress(address);
  callback_thread().SubmitRun([this] { OnSelfAddressesChanged(); });
}

void KelvoMasterContext::OnSelfMasterInfoRemove(const SocketUtils::IpAddress& address) {
  if (!IsRunning()) return;
  KELVO_LOG(logger(), kLogInfo, "OnSelfMasterInfoRemove , master_id = {}, address= {}", master_id(),
            address.EncodeToString());
  self_master_info_.RemoveAddress(address);
  callback_thread().SubmitRun([this] { OnSelfAddressesChanged(); });
}

MasterInfoInternal KelvoMasterContext::PublishedSelfMasterInfo() {
  if (!IsRunning()) KELVO_LOG(logger(), kLogWarning, "GetSelfMasterInfo failed, not start");
  return self_master_info_.Published(config().lan(), logger());
}

KelvoMasterInfo KelvoMasterContext::GetSelfMasterInfo() {
  return PublishedSelfMasterInfo().ToKelvoMasterInfo();
}

std::string KelvoMasterContext::GetSelfIpAddrs() const {
  if (!IsRunning()) KELVO_LOG(logger(), kLogWarning, "Get ReadableIpAddrs failed, not start");
  return self_master_info_.stored().ReadableIpAddrs();
}

int KelvoMasterContext::GetSelfMasterInfo(KelvoMasterInfo& out) {
  out = GetSelfMasterInfo();
  return kErrorNone;
}

CmdData KelvoMasterContext::MasterInfoNotice() { return MakeMasterInfoNotify(*this); }

void KelvoMasterContext::OnSelfAddressesChanged() {
  RaiseSelfMasterInfoUpdated();
  request_turn_srver_->RequestTurnsrv();
  KELVO_LOG(logger(), kLogInfo, "After OnSelfMasterInfoUpdated");
}

void KelvoMasterContext::RaiseSelfMasterInfoUpdated() {
  const MasterInfoInternal record = self_master_info_.stored();
  connection_info_manager().Add(master_id(), record.EncodeAddressToString(), record.master_info(),
                                kKelvoConnectionDirect, /*self=*/true, /*master=*/true,
                                kProtocolVersion, Utils::GetOSType(), Utils::GetOSVersion());
  KELVO_LOG(logger(), kLogInfo, "Before OnSelfMasterInfoUpdated");
  master_callback().OnSelfMasterInfoUpdated();
}

void KelvoMasterContext::OnBroadCastReceived(const BroadcastInfo& info) {
  const BroadCastNotify& announcement = info.notify;
  if (announcement.is_device_discovery() || !announcement.is_server_start()) return;
  const SocketUtils::IpAddress address(announcement.cmd_channel(), announcement.ip(),
                                       announcement.port());
  MasterInfoInternal master;
  master.set_uuid(announcement.master_uuid());
  master.set_master_type(kKelvoMasterLan);
  master.AddIpAddress(address);
  const bool own = self_master_info_.stored().ExistsIpAddress(address.channel(), address.ip(),
                                                              address.port(), "");
  if (master_info_manager().Add(master, own)) master_callback().OnAvailableMasterinfoUpdated();
}

void KelvoMasterContext::CheckAvailableMasters() {
  if (!master_info_manager().Check()) return;
  KELVO_LOG(logger(), kLogInfo, "Before OnAvailableMasterinfoUpdated");
  master_callback().OnAvailableMasterinfoUpdated();
  KELVO_LOG(logger(), kLogInfo, "After OnAvailableMasterinfoUpdated");
}

void KelvoMasterContext::RecvZqNatCmd(const AbstractReconnectableConnection& connection,
                                      const CmdData& cmd) {
  if (const auto server = rudp_server_.read()) server->RecvZqNatCmd(connection, cmd);
}

void KelvoMasterContext::OnLocalNetworkProblem() {
  KELVO_LOG(logger(), kLogInfo, "OnLocalNetworkProblem callback");
  master_callback().OnLocalNetworkProblem();
  KELVO_LOG(logger(), kLogInfo, "After OnLocalNetworkProblem");
}

MasterIdentity KelvoMasterContext::identity() {
  const MasterInfoInternal self = self_master_info_.Published(config().lan(), logger());
  return {master_id(), self.master_code(), self.master_info()};
}

void KelvoMasterContext::OnRelayedServantAdded(const LinkPtr& link) {
  if (const auto network = master_network()) {
    network->waiting_links().Enter(link, zemba::Clock::now());
  }
}

void KelvoMasterContext::OnRelayedPackage(const NetAdaptor& adaptor, const LinkPtr& link,
                                          std::string_view package) {
  master_network()->HandleNetMessage(adaptor, link, package.data(),
                                     static_cast<int>(package.size()));
}

void KelvoMasterContext::OnRelayedPackageRefused(const LinkPtr& link) {
  if (const auto network = master_network()) network->HandleUnreadablePackage(link);
}

void KelvoMasterContext::OnTurnSuccess(const std::string& turn_id) {
  KelvoInternalContext::OnTurnSuccess(turn_id);
}

void KelvoMasterContext::OnTurnException(const std::string& turn_id, int error) {
  callback_thread().SubmitRun([this, turn_id, error, refused = wan_id()] {
    KELVO_LOG(logger(), kLogInfo, "Before OnTurnException callback, ec = {}", error);
    // Both relays refuse an id, and the host may have replaced it on hearing of the first.
    if (error == kErrorMasterUnreachable && wan_id() == refused) SetWanId("");
    master_callback().OnTurnException(turn_id.c_str(), error);
    KELVO_LOG(logger(), kLogInfo, "After OnTurnException callback");
  });
}

void KelvoMasterContext::OnTokenInvalid(const std::string& reason) {
  callback_thread().SubmitRun([this, reason] {
    KELVO_LOG(logger(), kLogInfo, "OnTokenInvalid callback, reason = {}", reason);
    master_callback().OnTokenInvalid(reason.c_str());
  });
}

}  // namespace kelvo::core
