#include "framework/servant/client/servant_connector.h"

#include "framework/common/master_info_internal.h"
#include "kelvo/config_manager.h"

namespace kelvo::core {
namespace {

LinkOptions StreamOptions(const std::string& info) {
  return {.info = info,
          .log_style = {.tag = "[STREAMCHAN] "},
          .reaches_keyless_masters = false,
          .lenient_about_ops = true};
}

void LogTarget(const LinkLog& log, const char* step, const LinkTarget& target) {
  LINK_LOG(log, kLogInfo, "{}, ip={}, port={}, connecttype={}, turn_turnid={}, turn_tls={}", step,
           target.ip, target.port, target.channel, target.turn_id, target.tls);
}

}  // namespace

LinkTarget StreamRelayOf(const MasterInfoInternal& master) {
  return {kChannelTurn, master.stream_turn_ip(), master.stream_turn_port(), master.stream_turn_id(),
          /*tls=*/true};
}

KelvoServantConnector::KelvoServantConnector(ServantConnectionHost& host, std::string parent_uuid,
                                             FrameworkConnectorType type, const std::string& info)
    : host_(host),
      parent_uuid_(std::move(parent_uuid)),
      type_(type),
      engine_(host, *this, StreamOptions(info)) {}

KelvoServantConnector::~KelvoServantConnector() { Close(); }

void KelvoServantConnector::Start(LinkTarget target, std::string master_uuid) {
  started_ = true;
  target_ = std::move(target);
  master_uuid_ = std::move(master_uuid);
  engine_.LoadRemoteConfig();
  LogTarget(engine_.log(), "Start", target_);
  engine_.Start();
}

void KelvoServantConnector::Close() {
  CloseByReason(kErrorStopped);
  engine_.Join();
}

bool KelvoServantConnector::SendStream(OutgoingCommand command, bool queued) {
  return engine_.outbox().SendStream(std::move(command), queued, LinkOutbox::Cipher::kWhenWritten);
}

bool KelvoServantConnector::Send(OutgoingCommand command, HopCallback done) {
  return engine_.outbox().Send(std::move(command), std::move(done), LinkOutbox::Cipher::kNone);
}

LinkTarget KelvoServantConnector::NextTarget() {
  if (target_.channel == kChannelTurn) FollowStreamRelay();
  LINK_LOG(engine_.log(), kLogInfo, "CreateConnector addr, {}:{} type={}", target_.ip, target_.port,
           target_.channel);
  return target_;
}

void KelvoServantConnector::FollowStreamRelay() {
  MasterInfoInternal master;
  if (!host_.GetMasterInfo(master_uuid_, master)) return;
  LinkTarget relay = StreamRelayOf(master);
  if (relay.ip.empty() || relay.turn_id.empty() || relay.port == 0) return;

  target_ = std::move(relay);
  LogTarget(engine_.log(), "Update", target_);
}

LinkOwner::Redial KelvoServantConnector::OnDialFailed(const DialFailure& failure) {
  LINK_LOG(engine_.log(), kLogWarning,
           "Client connect failed, target = {}:{}@{} , uuid = {}, errmsg = {}, retry_times = {}, "
           "reconnect_times = {},needtryreconnect = {}, next_delay_ms = {}",
           failure.target.ip, failure.target.port, failure.target.channel, engine_.uuid(),
           failure.error, failure.attempts, failure.total, true, kRedialPause.count());
  return SitOut();
}

// No link is in sight for now, so nobody is left waiting for one.
LinkOwner::Redial KelvoServantConnector::SitOut() {
  turned_down_ = true;
  engine_.outbox().ForgetLink();
  return kRedialPause;
}

void KelvoServantConnector::CompleteConnectRequest(ConnectReq& request) {
  request.set_parent_uuid(parent_uuid_);
  request.set_connector_type(type_);
}

void KelvoServantConnector::OnHandshakeFailed(int /*error*/) {
  turned_down_ = true;
  engine_.RequestReset();
}

void KelvoServantConnector::OnConnectResponse(const ConnectResp& response) {
  LINK_LOG(engine_.log(), kLogInfo, "Connect Resp , protover = {}", response.proto_ver());
  turned_down_ = false;
  LINK_LOG(engine_.log(), kLogInfo, "Connect Resp , crypt_flag = {}",
           engine_.handshake().key_ready());
}

void KelvoServantConnector::OnHeartbeatAck(const CmdData& /*ack*/) {
  engine_.heartbeat().AcknowledgeLast(zemba::Clock::now());
}

}  // namespace kelvo::core
