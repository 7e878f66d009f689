#include "framework/master/tcpturn/relay_session.h"

#include "common/proto_utils.h"
#include "common/turn_messages.pb.h"
#include "kelvo/errors.h"
#include "networking/net_turn/turn_frames.h"

namespace kelvo::core {
namespace {

constexpr unsigned kRelayLinkSpeedMbps = 1000;
constexpr const char* kUnknownAddress = "unkown";
constexpr const char* kBadAnswer = "parse request turn response failed";

NetAdaptor RelayAdaptor(const std::string& ip) {
  return NetAdaptor("turnadaptoruuid", ip, "255.255.255.0", "turnservermac", kAdaptorTurnRelay,
                    /*alive=*/true, kRelayLinkSpeedMbps);
}

}  // namespace

bool RelayedServants::Add(int64_t key, Link link) {
  std::lock_guard lock(mutex_);
  return links_.try_emplace(key, std::move(link)).second;
}

RelayedServants::Link RelayedServants::Find(int64_t key) const {
  std::lock_guard lock(mutex_);
  const auto found = links_.find(key);
  return found == links_.end() ? nullptr : found->second;
}

RelayedServants::Link RelayedServants::Remove(int64_t key, const TurnConnection* link) {
  std::lock_guard lock(mutex_);
  const auto found = links_.find(key);
  if (found == links_.end() || (link && found->second.get() != link)) return nullptr;
  Link removed = std::move(found->second);
  links_.erase(found);
  return removed;
}

std::unordered_map<int64_t, RelayedServants::Link> RelayedServants::TakeAll() {
  std::lock_guard lock(mutex_);
  return std::exchange(links_, {});
}

size_t RelayedServants::size() const {
  std::lock_guard lock(mutex_);
  return links_.size();
}

RelaySession::RelaySession(TurnHost& host, TurnsrvInfo relay,
                           std::shared_ptr<IConnection> connection, LoggerPtr logger)
    : host_(host),
      relay_(std::move(relay)),
      connection_(std::move(connection)),
      logger_(std::move(logger)),
      adaptor_(RelayAdaptor(relay_.ip)) {
  connection_->SetTimeoutMilliSeconds(kIdlePeriod.count());
}

void RelaySession::RequestLogin(const std::string& appid) {
  Send(TurnLoginFrame(TurnClientType::kMaster, relay_.uuid, relay_.turnid, appid));
  KELVO_LOG(logger_, kLogInfo, "send login turn");
}

void RelaySession::RequestLogout() {
  for (const auto& [key, servant] : turn_connections_->TakeAll()) servant->Close();
  const std::string logout = TurnLogoutFrame(relay_.uuid, relay_.turnid);
  Send(logout);
  KELVO_LOG(logger_, kLogInfo,
            "turnid:{}, uuid:{} send login out cmd, len {} >>>>>>>>>>>>>>>>>>>>>>>>>>>>>",
            relay_.turnid, relay_.uuid, logout.size());
}

int RelaySession::OnTcpHeader(std::string_view bytes) {
  connection_->SetActive();
  Header header;
  if (header.Parse(bytes.data(), bytes.size()) != 0 || header.oversized()) {
    KELVO_LOG(logger_, kLogWarning, "Parse error");
    return -1;
  }
  return static_cast<int>(header.body_size());
}

void RelaySession::OnTcpPackage(std::string_view frame) {
  connection_->SetActive();
  Header header;
  if (header.Parse(frame.data(), frame.size()) != 0) return CloseFor("Parse error");
  const std::string_view body = frame.substr(Header::size());

  switch (header.op()) {
    case OpType::kRequest:
      return HandRequest(body);
    case OpType::kResponse:
      return HandRespone(header.cmd(), body);
    case OpType::kHeartbeat:
      return HandHeard(header, body);
    default:
      return;
  }
}

// The transport counts a period after it has reported it.
void RelaySession::OnTcpConnectionTimeout() {
  KELVO_LOG(logger_, kLogDetail, "connection timeout, addr = {}:{}, connection_key = {}",
            connection_->GetRemoteIp(), connection_->GetRemotePort(),
            connection_->GetConnectionKey());
  if (connection_->GetTimeoutTimes() + 1 >= kMaxIdlePeriods) connection_->Close();
}

void RelaySession::HandHeard(Header header, std::string_view body) {
  KELVO_LOG(logger_, kLogDetail, "HandHeard");
  header.set_op(OpType::kHeartbeatAck);
  const Header::Bytes head = header.Serialize();
  Send(std::string(head.data(), head.size()).append(body));
}

void RelaySession::HandRespone(Cmd cmd, std::string_view body) {
  if (body.empty()) return CloseFor("parse empty response");
  if (cmd == Cmd::kTurnLogin) return OnLoginAnswer(body);
  if (cmd == Cmd::kTurnLogout) return OnLogoutAnswer(body);
  CloseFor("parse unkown response");
}

void RelaySession::OnLoginAnswer(std::string_view body) {
  RequestLoginTurnResponse answer;
  if (!ParseMessage(body, answer)) {
    CloseFor(kBadAnswer);
    return host_.OnTurnException(answer.turnid(), kErrorTurnFailed);
  }

  KELVO_LOG(logger_, kLogInfo, "login turnserver, turnid:{}, retcode:{}", answer.turnid(),
            answer.retcode());
  switch (answer.retcode()) {
    case kTurnLoggedIn:
      turnsrv_logined_ = true;
      return host_.OnTurnSuccess(answer.turnid());
    case kTurnIdRefused:
      turnsrv_logined_ = false;
      return host_.OnTurnException(answer.turnid(), kErrorMasterUnreachable);
    default:
      return host_.OnTurnException(answer.turnid(), kErrorTurnFailed);
  }
}

void RelaySession::OnLogoutAnswer(std::string_view body) {
  RequestLogoutTurnResponse answer;
  if (!ParseMessage(body, answer)) return CloseFor(kBadAnswer);
  KELVO_LOG(logger_, kLogInfo, "logout turnserver, retcode:{}", answer.retcode());
}

void RelaySession::HandRequest(std::string_view body) {
  if (!turnsrv_logined_) return CloseFor("need login turnsrv, turnsrv_logined_ false");
  TurnMessageNotify notify;
  if (!ParseMessage(body, notify)) return CloseFor("parse turn message notify failed");

  switch (static_cast<TurnNotifyOp>(notify.op())) {
    case TurnNotifyOp::kAdd:
      return AddServant(notify);
    case TurnNotifyOp::kDisconnect:
      return RemoveServant(notify.connection_key());
    case TurnNotifyOp::kData:
      if (notify.has_data()) ReadFromServant(notify.connection_key(), notify.data());
      return;
  }
  CloseFor("parse turn message notify , unkown op");
}

void RelaySession::AddServant(const TurnMessageNotify& notify) {
  const int64_t key = notify.connection_key();
  const bool located = notify.has_address();
  const std::string ip = located ? notify.address().ip() : kUnknownAddress;
  const std::string port = located ? std::to_string(notify.address().port()) : kUnknownAddress;
  KELVO_LOG(logger_, kLogInfo, "add conn, connection_key {}, ip {}:{}", key, ip, port);
  if (turn_connections_->Find(key)) return;
  auto servant = std::make_shared<TurnConnection>(logger_, connection_, key, relay_.ip, ip, port);
  // A link may close after its session, and the table with it, has gone.
  servant->set_on_close([table = std::weak_ptr(turn_connections_), key, self = servant.get()] {
    if (const auto servants = table.lock()) servants->Remove(key, self);
  });
  turn_connections_->Add(key, servant);
  // It waits to join as a link that the master accepted itself, from now on.
  host_.OnRelayedServantAdded(servant);
}

void RelaySession::RemoveServant(int64_t key) {
  KELVO_LOG(logger_, kLogDetail, "Disconnect connection_key {}", key);
  turn_connections_->Remove(key);
}

void RelaySession::ReadFromServant(int64_t key, const std::string& slice) {
  const std::shared_ptr<TurnConnection> servant = turn_connections_->Find(key);
  if (!servant) {
    KELVO_LOG(logger_, kLogWarning, "connection_key:{}, turnconn is null", key);
    return;
  }
  const bool refused_before = servant->refused();
  const bool sound = servant->OnRead(
      slice, [&](std::string_view package) { host_.OnRelayedPackage(adaptor_, servant, package); });
  if (sound) return;
  KELVO_LOG(logger_, kLogWarning, "connection_key:{}, bad turn package, data_size {}", key,
            slice.size());
  // A link that nothing more is read from would keep its servant joined, and deaf, for good.
  if (!refused_before) host_.OnRelayedPackageRefused(servant);
}

void RelaySession::Send(std::string_view frame) {
  connection_->Send(frame.data(), static_cast<int>(frame.size()));
}

void RelaySession::CloseFor(const char* reason) {
  KELVO_LOG(logger_, kLogWarning, "{}", reason);
  connection_->Close();
}

}  // namespace kelvo::core
