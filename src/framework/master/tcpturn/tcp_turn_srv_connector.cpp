#include "framework/master/tcpturn/tcp_turn_srv_connector.h"

#include "common/config_values.h"

namespace kelvo::core {
namespace {

constexpr std::chrono::seconds kConnectTimeout{5};

}  // namespace

TcpTurnSrvConnector::TcpTurnSrvConnector(TurnHost& host, TurnsrvInfo relay, const LanConfig& lan,
                                         LoggerPtr logger, std::function<void()> on_lost)
    : host_(host),
      relay_(std::move(relay)),
      appid_(TurnAppId(lan)),
      local_ports_(LocalPortRange(lan)),
      logger_(std::move(logger)),
      on_lost_(std::move(on_lost)) {}

void TcpTurnSrvConnector::StartConnect() {
  if (io_thread_) {
    KELVO_LOG(logger_, kLogWarning, "start turn server at {}:{} failed, already start one",
              relay_.ip, relay_.port);
    return;
  }
  io_thread_ = CreateIoPollerThread();
  io_thread_->set_logger(logger_);
  if (!io_thread_->Start("networkthread", 1)) {
    KELVO_LOG(logger_, kLogError, "start tcp module failed");
    io_thread_.reset();
    return on_lost_();
  }

  KELVO_LOG(logger_, kLogInfo, "start conn turn server at {}:{}", relay_.ip, relay_.port);
  tcp_connector_ = CreateTcpConnector();
  if (!tcp_connector_) on_lost_();
}

void TcpTurnSrvConnector::StopConnect() {
  if (!io_thread_) return;
  KELVO_LOG(logger_, kLogInfo, "stop turn server at {}:{}", relay_.ip, relay_.port);
  // One task, so that no frame is handled between the logout and the close.
  io_thread_->GetIoPoller()->PostTask([this] {
    if (session_) session_->RequestLogout();
    if (tcp_connector_) tcp_connector_->Stop(/*wait=*/false);
  });
  std::exchange(io_thread_, nullptr)->Stop();

  KELVO_LOG(logger_, kLogInfo, "custom turn server io stopped , addr = {}",
            tcp_connector_ ? relay_.ip + ':' + relay_.port : "");
  tcp_connector_.reset();
  session_.reset();
}

// The callbacks may hold `this`, since StopConnect joins the thread that they run on.
std::shared_ptr<ITcpConnector> TcpTurnSrvConnector::CreateTcpConnector() {
  KELVO_LOG(logger_, kLogInfo, "adaptor_.ip ={}", relay_.ip);
  if (relay_.ip.empty()) return nullptr;

  TcpConnectorOption option{
      .remote_ip = relay_.ip,
      .remote_port = relay_.port,
      .local_ip = {},
      .tls = relay_.tls,
      .on_failed = [this](const char*) { on_lost_(); },
      .on_connected = std::bind_front(&TcpTurnSrvConnector::OnConnected, this),
      .events = ConnectionEvents(),
      .header_size = Header::size(),
      .connect_timeout_s = kConnectTimeout.count(),
      .poller = io_thread_,
  };
  return local_ports_.TryPorts([&](uint16_t port) {
    option.local_port = std::to_string(port);
    return AsioTcp::CreateTcpConnector(logger_, option);
  });
}

TcpConnectionEvents TcpTurnSrvConnector::ConnectionEvents() {
  using Connection = TcpConnectionEvents::Connection;
  TcpConnectionEvents events;
  events.on_header = [this](Connection, const char* data, int len) {
    return session_->OnTcpHeader({data, static_cast<size_t>(len)});
  };
  events.on_package = [this](Connection, const char* data, int len) {
    session_->OnTcpPackage({data, static_cast<size_t>(len)});
  };
  events.on_timeout = [this](Connection) { session_->OnTcpConnectionTimeout(); };
  events.on_closed = [this](Connection connection) { OnTcpConnectionClosed(*connection); };
  return events;
}

void TcpTurnSrvConnector::OnConnected(const std::shared_ptr<IConnection>& connection) {
  session_.emplace(host_, relay_, connection, logger_);
  session_->RequestLogin(appid_);
}

void TcpTurnSrvConnector::OnTcpConnectionClosed(IConnection& connection) {
  KELVO_LOG(logger_, kLogInfo, "connection closed, addr = {}:{}, connection_key = {}",
            connection.GetRemoteIp(), connection.GetRemotePort(), connection.GetConnectionKey());
  on_lost_();
}

}  // namespace kelvo::core
