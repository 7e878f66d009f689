/*
 * Makes an outgoing connection in attempts, each of which resolves, connects, does the TLS
 * handshake if asked to and ends in `Succeed`, `Fail` or a stop. `EndAttempt` is their common
 * exit: it records the state, cancels the connect timer and closes a stream that no connection has
 * taken. `stream_` marks the current attempt, so that late results of an earlier one can be told
 * apart. `Retry` leads from the failed state back through `Start`.
 */
#include "networking/net_base/asio_tcp/asio_tcp_connector.h"

#include <utility>

#include "common/parse_number.h"
#include "networking/net_base/asio_common/log_texts.h"
#include "networking/net_base/asio_common/sockets.h"
#include "networking/net_base/asio_tcp/tls_stream.h"

namespace kelvo::core {

using asio::ip::tcp;

AsioTcpConnector::AsioTcpConnector(LoggerPtr logger, std::shared_ptr<IoServiceWrapper> io,
                                   int64_t key, const TcpConnectorOption& option)
    : logger_(std::move(logger)),
      io_(std::move(io)),
      key_(key),
      object_(TransportName(key), this),
      option_(option),
      settings_(
          std::make_shared<TcpConnectionSettings>(option.events, option.header_size, logger_)),
      connect_timer_(io_->context()),
      retry_timer_(io_->context()) {
  // Handlers on the pool's thread hold the connector, and must not end up owning their own pool.
  option_.poller.reset();
}

// The connection shares these settings and may outlive the connector in its owner's hands; this
// silences it.
AsioTcpConnector::~AsioTcpConnector() { settings_->enabled = false; }

// True means that the outcome is left to the callbacks, or was already reported where the name
// didn't resolve; false means that this call leads to none. A retry runs this on the network
// thread and resolves the name again.
bool AsioTcpConnector::Start() {
  std::error_code error;
  const auto endpoint =
      Resolve<tcp>(io_->context(), option_.remote_ip, option_.remote_port, std::nullopt, error);
  if (error) {
    KELVO_LOG(logger_, kLogInfo, "Connector connect timeout, instance = {} ", object_);
    Fail(error.message());
    KELVO_LOG(logger_, kLogDetail, "Connector connect failed event finished");
    return true;
  }
  stream_ = option_.tls ? MakeTlsStream(io_, option_.remote_ip) : std::make_shared<TcpStream>(io_);
  if (option_.local_port != "0" && !BindLocalPort(endpoint.protocol())) return false;
  return io_->PostTask([self = shared_from_this(), endpoint] { self->Connect(endpoint); });
}

void AsioTcpConnector::Retry() {
  io_->PostTask([this, self = shared_from_this()] {
    if (!StayOnThread()) return HandleRetry({});
    // Setting the expiry cancels an earlier wait: with a timeout of 3 s, calls at 0 s and 2 s lead
    // to one attempt, at 5 s.
    retry_timer_.expires_after(std::chrono::seconds(option_.connect_timeout_s));
    retry_timer_.async_wait(std::bind_front(&AsioTcpConnector::HandleRetry, self));
  });
}

bool AsioTcpConnector::Stop(bool wait) {
  // Done at once on the caller's thread, so that an outcome that arrives ahead of the task is no
  // longer reported.
  settings_->enabled = false;
  return io_->PostTask([self = shared_from_this()] { self->StopNow(); }, wait);
}

void AsioTcpConnector::OnIoStopping() {
  settings_->enabled = false;
  StopNow();
}

bool AsioTcpConnector::BindLocalPort(const tcp& protocol) {
  const auto port = ParseNumber<uint16_t>(option_.local_port.empty() ? "0" : option_.local_port);
  if (!port) return false;
  std::error_code error;
  // `async_connect` would open the socket by itself, but a bind needs it open already, and in the
  // address family of the remote end.
  stream_->socket().open(protocol, error);
  if (!error) CloseOnExec(stream_->socket());
  if (!error) stream_->socket().bind(tcp::endpoint(protocol, *port), error);
  return !error;
}

void AsioTcpConnector::Connect(const tcp::endpoint& endpoint) {
  if (!StayOnThread()) return;
  ArmConnectTimer();
  stream_->socket().async_connect(endpoint, std::bind_front(&AsioTcpConnector::HandleConnectResult,
                                                            shared_from_this(), stream_));
}

void AsioTcpConnector::HandleConnectResult(const Stream& stream, std::error_code error) {
  if (!IsAwaited(stream)) return;
  // Drops a retry asked for during this attempt; after a failure the owner has to ask anew.
  retry_timer_.cancel();
  if (error) {
    KELVO_LOG(logger_, kLogInfo, "Connector connect failed, instance = {}, error_code = {} ",
              object_, Describe(error));
    Fail(error.message());
    KELVO_LOG(logger_, kLogDetail, "Connector connect failed event finished");
  } else if (option_.tls) {
    stream->Handshake(
        std::bind_front(&AsioTcpConnector::HandleHandshake, shared_from_this(), stream));
  } else {
    KELVO_LOG(logger_, kLogDetail, "Connector connect success, instance = {}, error_code = {} ",
              object_, Describe(error));
    Succeed();
    KELVO_LOG(logger_, kLogDetail, "Connector connect success event finished");
  }
}

void AsioTcpConnector::HandleHandshake(const Stream& stream, std::error_code error) {
  if (!IsAwaited(stream)) return;
  if (error) {
    KELVO_LOG(logger_, kLogInfo,
              "Connector connect handshake failed, instance = {}, error_code = {} ", object_,
              error.message());
    Fail(error.message());
    KELVO_LOG(logger_, kLogInfo, "Connector connect handshake failed event finished, ip = {}",
              option_.remote_ip);
  } else {
    KELVO_LOG(logger_, kLogDetail,
              "Connector connect handshake success, instance = {}, error_code = {} ", object_,
              Describe(error));
    Succeed();
    KELVO_LOG(logger_, kLogDetail, "Connector connect handshake success event finished");
  }
}

void AsioTcpConnector::ArmConnectTimer() {
  connect_timer_.expires_after(std::chrono::seconds(option_.connect_timeout_s));
  connect_timer_.async_wait(std::bind_front(&AsioTcpConnector::HandleTimeout, shared_from_this()));
}

void AsioTcpConnector::HandleTimeout(std::error_code error) {
  if (state_ != State::kConnecting) return;
  // The cancelled wait of a former attempt may report when a retry is connecting already, and must
  // not fail that one.
  if (error) {
    KELVO_LOG(logger_, kLogDetail, "connect timer error, error_code = {}, instance = {} ",
              Describe(error), object_);
    return;
  }
  KELVO_LOG(logger_, kLogInfo, "Connector connect timeout, instance = {} ", object_);
  Fail("timeout");
  KELVO_LOG(logger_, kLogDetail, "Connector connect failed event finished");
}

void AsioTcpConnector::HandleRetry(std::error_code error) {
  if (error) {
    KELVO_LOG(logger_, kLogDetail, "retry timer error, error_code = {}, instance = {} ",
              Describe(error), object_);
    return;
  }
  if (state_ != State::kFailed) {
    const char* reason = state_ == State::kConnecting ? "still connecting"
                         : state_ == State::kStopped  ? "already closed"
                                                      : "already connected";
    KELVO_LOG(logger_, kLogWarning, "Connector retry connect failed, reason = {}, instance = {} ",
              reason, object_);
    return;
  }
  // Set before `Start`, where a name that doesn't resolve leads to `Fail` at once; set afterwards,
  // it would overwrite the failure.
  state_ = State::kConnecting;
  KELVO_LOG(logger_, kLogDetail, "Connector retry to connect, instance = {} ", object_);
  KELVO_LOG(logger_, kLogDetail, "Connector info, instance = {}, ip = {}, port = {}", object_,
            option_.remote_ip, option_.remote_port);
  // Nobody is there to be told that the local port is taken, so the attempt ends as a timeout.
  if (!Start()) ArmConnectTimer();
}

// After a timeout `stream_` is empty or holds the next attempt's stream, so the old connect's
// result matches neither and is ignored.
bool AsioTcpConnector::IsAwaited(const Stream& stream) const {
  return stream == stream_ && settings_->enabled;
}

void AsioTcpConnector::Succeed() {
  // Takes the stream out of `stream_` first, or `EndAttempt` would close it.
  connection_ = std::make_shared<AsioTcpConnection>(std::exchange(stream_, {}), key_, settings_);
  EndAttempt(State::kConnected);
  connection_->Open();
  connection_->Start();
  // A stop from another thread may have come since the outcome was checked.
  if (settings_->enabled) option_.on_connected(connection_);
}

// The state is settled before the callback, so a retry asked for from there starts from a failure.
// The text lasts only for the call.
void AsioTcpConnector::Fail(const std::string& reason) {
  EndAttempt(State::kFailed);
  if (settings_->enabled) option_.on_failed(reason.c_str());
}

void AsioTcpConnector::EndAttempt(State state) {
  state_ = state;
  connect_timer_.cancel();
  if (stream_) std::exchange(stream_, {})->Close();
}

bool AsioTcpConnector::StayOnThread() {
  // Attaches once, on the first task that gets here. A refusal is treated as the thread stopping,
  // so the connector stops itself.
  if (!std::exchange(attached_, true) && !io_->Attach(weak_from_this())) OnIoStopping();
  return state_ != State::kStopped;
}

void AsioTcpConnector::StopNow() {
  if (state_ == State::kStopped) return;
  KELVO_LOG(logger_, kLogInfo, "Connector Stopping, instance = {} ", object_);
  EndAttempt(State::kStopped);
  retry_timer_.cancel();
  // Raises no closed event, because both callers of `StopNow` have switched the events off.
  if (connection_) connection_->Close();
  KELVO_LOG(logger_, kLogDetail, "Connector Stopped, instance = {} ", object_);
}

}  // namespace kelvo::core
