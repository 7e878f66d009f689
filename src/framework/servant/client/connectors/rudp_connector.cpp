#include "framework/servant/client/connectors/rudp_connector.h"

#include <utility>

#include "common/config_values.h"
#include "common/messages.pb.h"
#include "common/proto_utils.h"
#include "common/socket_utils.h"
#include "kelvo/config_manager.h"
#include "zq/kvlist.h"

namespace kelvo::core {
namespace {

constexpr int kMaxBurst = 64;

const void* ForLog(const rudp::UniqueSocket& socket) { return socket.get(); }

}  // namespace

RUDPConnector::RUDPConnector(std::string ip, int port, const ConnectorOptions& options)
    : AbstractConnector(std::move(ip), port, options.logger),
      config_(options.config),
      signalling_(options.nat_signalling),
      stun_server_(config_.GetRegionNatStunServerAddr()),
      core_(options.log_directory),
      puncher_(nat::Puncher::Side::kClient,
               [this](int type, int message, int error, zq_kvlist* list, zq_kvlist*) {
                 OnClientNatEvent(type, message, error, list);
               }) {
  SendZqNatCmd(nat::kStartNatText);
  KELVO_LOG(logger(), kLogInfo, "RUDPConnector::SendZqNatCmd target={}, stunaddr={}",
            signalling_.master_id, stun_server_);
}

RUDPConnector::~RUDPConnector() {
  KELVO_LOG(logger(), kLogError, "test RUDPConnector::~RUDPConnector(), thisptr:{}", this);
  if (nat_state_ != kNatConnected) return;
  KELVO_LOG(logger(), kLogWarning, "rudp connection destory state is invalied");
  Close();
}

bool RUDPConnector::Connect() {
  KELVO_LOG(logger(), kLogInfo, "RUDPConnector::Connect begin thisptr{}", this);
  nat::Puncher::Path path = Punch();
  const bool connected = path.socket && ConnectOver(path);

  std::lock_guard lock(mutex_);
  if (!connected || cancelled_) {
    set_last_error(cancelled_ ? "cancelled" : "no path to the master");
    nat_state_ = kNatFailed;
    return false;
  }
  socket_ = std::move(path.socket);
  nat_state_ = kNatConnected;
  return true;
}

nat::Puncher::Path RUDPConnector::Punch() {
  nat::Puncher::Path path;
  if (puncher_.CreateForSession(stun_server_, LocalPortRange(config_.lan()), server_key())) {
    path = puncher_.Punch();
    KELVO_LOG(logger(), kLogInfo, "after zqrudpnat_socket_ex m_rudp_socket{} thisptr{}",
              ForLog(path.socket), this);
  }
  puncher_.Release();
  return path;
}

bool RUDPConnector::ConnectOver(const nat::Puncher::Path& path) {
  nat::TuneSessionLink(path.socket.get());
  rudp::SetOption(path.socket.get(), ZQRUDP_OPT_MAX_BURST, kMaxBurst);
  KELVO_LOG(logger(), kLogDetail, "before zqrudp_connect thisptr{}", this);
  const int result = zqrudp_connect(path.socket.get(), path.ip, path.port, kConnectLimit.count());
  KELVO_LOG(logger(), kLogInfo, "RUDPConnector trying connect to {}:{} , ret = {} thisptr{}",
            SocketUtils::FormatIpv4(static_cast<uint32_t>(path.ip)), path.port, result, this);
  return result == ZQRUDP_OK;
}

void RUDPConnector::Cancel() {
  std::lock_guard lock(mutex_);
  // Cancelling the punch would shut down a link that has yet to carry the goodbye.
  if (nat_state_ != kNatInitial) return;
  cancelled_ = true;
  puncher_.Cancel();
}

void RUDPConnector::Close() {
  KELVO_LOG(logger(), kLogInfo, "RUDPConnector::Close begin thisptr{}", this);
  socket_.reset();
  ClearBuffer();
  nat_state_ = kNatClosed;
  KELVO_LOG(logger(), kLogInfo, "RUDPConnector::Close end thisptr{}", this);
}

int RUDPConnector::Select(bool write, int timeout_ms) {
  if (!socket_) return kLinkFailed;
  interest_.entries = {{socket_.get(), ZQRUDP_EVENT_READ | (write ? ZQRUDP_EVENT_WRITE : 0)}};
  const bool any = zqrudp_xpoll_wait(xpoll_.get(), &interest_, &ready_, timeout_ms) > 0;
  const int events = any ? ready_.entries.front().events : 0;
  readable_ = (events & ZQRUDP_EVENT_READ) != 0;
  if (write) writable_ = (events & ZQRUDP_EVENT_WRITE) != 0;
  return any ? 1 : 0;
}

int RUDPConnector::RecvBytes(char* buf, int len) {
  const int received = zqrudp_recv(socket_.get(), buf, len, /*timeout_ms=*/0, /*flags=*/0);
  if (received == ZQRUDP_WOULD_BLOCK) return kNothingYet;
  return received > 0 ? received : kLinkFailed;
}

int RUDPConnector::Send(const char* data, int len) {
  const int taken = zqrudp_send(socket_.get(), data, len, /*timeout_ms=*/0, /*flags=*/0);
  KELVO_LOG(logger(), kLogDetail, "zqrudp_send() ret={}", taken);
  writable_ = taken == len;
  return taken == ZQRUDP_WOULD_BLOCK ? 0 : taken;
}

void RUDPConnector::RecvZqNatCmd(const std::string& text) {
  KELVO_LOG(logger(), kLogInfo, "RUDPConnector::RecvZqNatCmd({})", text);
  puncher_.PutCommand(text);
}

void RUDPConnector::OnClientNatEvent(int type, int message, int error, const zq_kvlist* list) {
  KELVO_LOG(logger(), kLogInfo, "test onClientNatEvent, type {}, msg {}, err {} thisptr{}", type,
            message, error, this);
  if (type != ZQNAT_EVENT_NAT || message != ZQNAT_MSG_SEND_CMD) return;
  const std::string text = KvListText(list);
  KELVO_LOG(logger(), kLogInfo, "RUDPConnector::SendZqNatCmd target={}", signalling_.master_id);
  SendZqNatCmd(text);
  KELVO_LOG(logger(), kLogInfo, "onClientNatEvent text:{}", text);
}

void RUDPConnector::SendZqNatCmd(const std::string& text) const {
  RudpNatInfo info;
  info.set_text(text);
  if (signalling_.send) signalling_.send(SerializeMessage(info));
}

}  // namespace kelvo::core
