#include "framework/servant/client/servant_connection.h"

#include <algorithm>
#include <limits>

#include "common/proto_utils.h"
#include "common/utils.h"
#include "framework/servant/client/address_choice.h"
#include "framework/servant/client/link_engine.h"
#include "framework/servant/client/servant_connector.h"
#include "kelvo/config_manager.h"
#include "networking/net_protocols/kelvo.pb.h"

namespace kelvo::core {

KelvoServantConnection::KelvoServantConnection(ServantConnectionHost& host,
                                               const MasterInfoInternal& master_info,
                                               const std::string& info)
    // A master known by its WAN id alone is reached through the relay, once the relay service has
    // been asked for it.
    : ConnectionToMaster(
          host,
          {.info = info, .first_channel = master_info.WanIdOnly() ? kChannelTurn : kChannelTcp}),
      host_(host),
      master_info_(master_info),
      stream_connector_(
          std::make_unique<KelvoServantConnector>(host, GetConnUUID(), kControlConnector, info)),
      clock_offset_(engine().log().logger) {}

KelvoServantConnection::~KelvoServantConnection() { Join(); }

bool KelvoServantConnection::connect(int failed_errorcode) {
  set_failed_errorcode(failed_errorcode);
  MasterInfoInternal master = master_info();
  const auto target = master.WanIdOnly()
                          ? JudgeAvailableMasterForWanOnly(engine(), host_.config(), master)
                          : JudgeAvailableMaster(engine(), host_.config(), master);
  master_info_.write(master);
  StartAt(target, kErrorMasterUnreachable);

  engine().state().Await([this] { return was_available() || closed_called(); });
  if (!was_available()) {
    LINK_LOG(engine().log(), kLogWarning, "Client Connect failed, cleared called");
    return false;
  }
  LINK_LOG(engine().log(), kLogWarning, "Client Connect success, connection:{}",
           reinterpret_cast<uintptr_t>(this));
  return true;
}

// Once streams have begun on their own connection they stay there for as long as it can be had.
bool KelvoServantConnection::SendStream(OutgoingCommand command, bool queued) {
  if (!isConnected()) return false;
  if (!stream_started_ && Utils::IsSupportStreamChannel(host_.master_protover()) &&
      stream_connector_->IsConnected()) {
    stream_started_ = true;
  }
  if (stream_started_ && !stream_connector_->IsOutOfService()) {
    return stream_connector_->SendStream(std::move(command), queued);
  }
  return engine().outbox().SendStream(std::move(command), queued);
}

void KelvoServantConnection::SetHBActive(bool active) {
  if (GetConnectorType() != kChannelTcp) return;
  hb_active_.write(zemba::Clock::now());
  if (active) engine().heartbeat().ClearMisses();
}

LinkOwner::Redial KelvoServantConnection::OnDialFailed(const DialFailure& failure) {
  if (GetConnectionType() == kKelvoConnectionTurn) {
    host_.OnTurnException(target().turn_id, kErrorMasterUnreachable);
  }

  const auto decision = Utils::RetryFactor(*host_.config().Lock(), failure.attempts);
  const bool master_alive = NeedTryToReconnect();
  LINK_LOG(engine().log(), kLogWarning,
           "Client connect failed, target = {}:{}@{} , uuid = {}, errmsg = {}, retry_times = {}, "
           "reconnect_times = {},needretry = {}, needtryreconnect = {}, next_delay_ms = {}",
           failure.target.ip, failure.target.port, failure.target.channel, GetConnUUID(),
           failure.error, failure.attempts, failure.total, decision.retry, master_alive,
           decision.next_delay.count());
  if (!decision.retry || !master_alive) return GiveUpDialing(failure, kErrorTimeout);
  return decision.next_delay;
}

// Redialing is worth it only while the master has lately shown some sign of life.
bool KelvoServantConnection::NeedTryToReconnect() {
  const MasterInfoInternal master = master_info();
  const int64_t patience_ms = engine().heartbeat().patience().count();
  const std::optional<zemba::TimePoint> active = hb_active_.read();
  const int64_t since_active_ms = active ? zemba::ToMilliseconds(zemba::Clock::now() - *active)
                                         : std::numeric_limits<int64_t>::max();
  const int64_t since_broadcast_ms = host_.MilliSecondsFromLastBroadCastReceived(master);

  const bool need = std::min(since_active_ms, since_broadcast_ms) < patience_ms;
  LINK_LOG(engine().log(), kLogInfo,
           "Reconnect checkcondition , maxtimeout = {} , lastactive = {} , lastbroadcast = {} ago, "
           "need = {}, master_type = {}",
           patience_ms, since_active_ms, since_broadcast_ms, need, master.master_type());
  return need;
}

void KelvoServantConnection::OnDialed() {
  if (GetConnectionType() == kKelvoConnectionTurn) host_.OnTurnSuccess(target().turn_id);
  LINK_LOG(engine().log(), kLogInfo, "Send KEY_EXCHANGE");
}

void KelvoServantConnection::OnConnectResponse(const ConnectResp& response) {
  const LinkLog& log = engine().log();
  if (response.has_proto_ver()) host_.set_master_protover(response.proto_ver());
  LINK_LOG(log, kLogInfo, "Connect Resp , protover = {}", response.proto_ver());
  if (response.has_teacher_id()) {
    LINK_LOG(log, kLogInfo, "Connect Resp , teacherid = {}", response.teacher_id());
    host_.set_master_id(response.teacher_id());
    NameTheMasterThatAnswered(response.teacher_id());
  }
  if (Utils::IsSupportStreamChannel(host_.master_protover()) && !stream_connector_->Started()) {
    StartStreamConnection();
  }
  LINK_LOG(log, kLogInfo, "Connect Resp , crypt_flag = {}", engine().handshake().key_ready());
}

// A master that has gone can leave its record behind for a while, and the next master on its host
// may listen at the same address: the host is to hear of the master it joined, never of the one it
// dialled. An unnamed record stays unnamed, and a link that was up already keeps its name.
void KelvoServantConnection::NameTheMasterThatAnswered(const std::string& master_id) {
  MasterInfoInternal master = master_info();
  if (was_available() || master.uuid().empty() || master.uuid() == master_id) return;
  LINK_LOG(engine().log(), kLogWarning, "Master at the dialled address is another, uuid = {} -> {}",
           master.uuid(), master_id);
  master.set_uuid(master_id);
  master_info_.write(std::move(master));
}

void KelvoServantConnection::StartStreamConnection() {
  const LinkTarget control = target();
  const MasterInfoInternal master = master_info();
  LINK_LOG(engine().log(), kLogInfo,
           "Start connect stream connection, ip = {}, port = {}, turnid = {}, turn_tls = {}, "
           "connecttype = {}",
           control.ip, control.port, control.turn_id, control.tls, control.channel);
  LinkTarget streams = control.channel == kChannelTurn ? StreamRelayOf(master) : control;
  streams.tls = true;
  stream_connector_->Start(std::move(streams), master.uuid());
}

void KelvoServantConnection::OnCommand(CmdData& cmd) {
  const Header& header = cmd.header();
  if (header.op() == OpType::kHeartbeat) {
    engine().outbox().Post(CmdData(OpType::kHeartbeatAck, Cmd{}), LinkOutbox::Cipher::kNone);
  } else if (header.Is(OpType::kRequest, Cmd::kRemoteConfig)) {
    ApplyRemoteConfig(cmd);
  } else {
    host_.HandleCmd(*this, std::move(cmd));
  }
}

void KelvoServantConnection::ApplyRemoteConfig(const CmdData& cmd) {
  RemoteConfig received;
  if (!ParseMessage(cmd.body().msg(), received)) {
    LINK_LOG(engine().log(), kLogWarning, "Bad NetworkReport request");
    return;
  }
  host_.config().Lock()->mutable_remote_config()->MergeFrom(received);

  engine().LoadRemoteConfig();
  const Heartbeat& heartbeat = engine().heartbeat();
  LINK_LOG(engine().log(), kLogInfo, "hb_interval_={}, hb_max_timeout_times_={}",
           heartbeat.interval().count(), heartbeat.miss_limit());
}

void KelvoServantConnection::OnHeartbeatAck(const CmdData& ack) {
  const zemba::TimePoint now = zemba::Clock::now();
  Heartbeat& heartbeat = engine().heartbeat();
  if (ack.header().body_size() == 0) return heartbeat.AcknowledgeLast(now);

  HeartBeatAck answer;
  if (!ParseMessage(ack.body().msg(), answer)) {
    LINK_LOG(engine().log(), kLogWarning, "Bad HeartBeatAck ...");
    return;
  }
  if (!answer.has_timestamp()) {
    LINK_LOG(engine().log(), kLogWarning,
             "Bad HeartBeatAck ..., no timestamp or servertimestamp ...");
    return;
  }

  heartbeat.AcknowledgeEcho(answer.timestamp(), now);
  if (!answer.has_servertimestamp()) return;
  const auto offset_ms =
      clock_offset_.Offer({heartbeat.delay(), answer.servertimestamp(), zemba::WallMilliseconds()});
  if (offset_ms) host_.SetTimeDelta(*offset_ms);
}

void KelvoServantConnection::OnNetworkStatus(KelvoNetworkStatus status) {
  host_.OnNetworkStatus(master_info().uuid(), *this, status);
}

void KelvoServantConnection::OnDirectAttempt(const std::vector<std::string>& ips) {
  host_.UpdateMasterAddrs(ips);
}

void KelvoServantConnection::OnEnded() {
  stream_connector_->Close();
  if (const auto reason = engine().state().close_reason()) set_failed_errorcode(*reason);
  ConnectionToMaster::OnEnded();
}

void KelvoServantConnection::ReportAvailable(KelvoConnectionType type) {
  const MasterInfoInternal master = master_info();
  std::vector<std::string> direct_ips;
  for (const SocketUtils::IpAddress& address : master.ip_addresses()) {
    if (!_ConnectorFactory::IsTurnConnector(address.channel())) direct_ips.push_back(address.ip());
  }
  if (!direct_ips.empty()) host_.UpdateMasterAddrs(direct_ips);
  host_.OnConnectionAvailable(master.uuid(), *this, type);
}

void KelvoServantConnection::ReportChanged(KelvoConnectionType type) {
  host_.OnConnectionChanged(master_info().uuid(), *this, type);
}

void KelvoServantConnection::ReportEnd(int reason) {
  host_.OnConnectionClosed(master_info().uuid(), *this, reason);
  if (_ConnectorFactory::IsTurnConnector(GetConnectorType())) {
    host_.OnTurnException(target().turn_id, kErrorTurnFailed);
  }
}

}  // namespace kelvo::core
