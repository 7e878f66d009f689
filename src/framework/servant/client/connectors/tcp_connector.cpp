#include "framework/servant/client/connectors/tcp_connector.h"

#include "common/config_values.h"
#include "framework/servant/client/connectors/raw_dial.h"
#include "kelvo/config_manager.h"

namespace kelvo::core {
namespace {

constexpr int kInitialRingSize = 8192;

}  // namespace

TcpConnector::TcpConnector(ConfigManager& config, std::string ip, int port, LoggerPtr logger)
    : AbstractConnector(std::move(ip), port, std::move(logger)),
      config_(config),
      ring_(kInitialRingSize) {
  KELVO_LOG(this->logger(), kLogInfo, "connector, this={}", this);
}

TcpConnector::~TcpConnector() {
  KELVO_LOG(logger(), kLogInfo, "connector destroied, this={}", this);
  Close();
}

bool TcpConnector::Connect() { return Connect(ConnectTimeout(config_.remote()), false); }

bool TcpConnector::Connect(std::chrono::seconds timeout, bool tls) {
  Close();
  pool_ = CreateIoPollerThread();
  pool_->set_logger(logger());
  pool_->Start("connector", 1);
  KELVO_LOG(logger(), kLogInfo, "connector, poller={}, this={}", pool_.get(), this);

  TcpConnectorOption option = MakeOption(timeout, tls);
  dial_ = LocalPortRange(config_.lan()).TryPorts([&](uint16_t port) { return Dial(option, port); });
  // Without a dial nothing would ever end the wait early.
  if (!dial_) Decide(nullptr, "no local port to dial from");

  Outcome outcome = AwaitOutcome(timeout);
  connection_ = std::move(outcome.connection);
  if (!connection_) {
    set_last_error(std::move(outcome.error));
    return false;
  }
  set_local_ip(connection_->GetLocalIp());
  return true;
}

// The callbacks may hold `this`, since Close ends the thread that they run on.
TcpConnectorOption TcpConnector::MakeOption(std::chrono::seconds timeout, bool tls) {
  using Connection = TcpConnectionEvents::Connection;
  TcpConnectorOption option = RawDialOption(ip(), port(), timeout, pool_);
  option.tls = tls;
  option.events.on_package = [this](Connection connection, const char* data, int len) {
    Store(*connection, data, len);
  };
  option.events.on_written = [this](Connection, size_t unwritten) {
    if (awaits_room_ && unwritten <= kMaxUnwritten) Signal();
  };
  option.events.on_closed = [this](Connection) {
    gone_ = true;
    Signal();
  };
  return option;
}

std::shared_ptr<ITcpConnector> TcpConnector::Dial(TcpConnectorOption& option, uint16_t local_port) {
  option.local_port = std::to_string(local_port);
  option.on_connected = [this, local_port](const std::shared_ptr<IConnection>& connection) {
    KELVO_LOG(logger(), kLogDetail, "tcp_connector Connect success, addr = {}:{} , localport = {}",
              ip(), port(), local_port);
    Decide(connection, {});
  };
  option.on_failed = [this, local_port](const char* reason) {
    KELVO_LOG(logger(), kLogDetail,
              "tcp_connector Connect failed, reason = {}, addr = {}:{} , localport = {}", reason,
              ip(), port(), local_port);
    Decide(nullptr, reason);
  };

  auto dial = AsioTcp::CreateTcpConnector(logger(), option);
  if (!dial) {
    KELVO_LOG(logger(), kLogDetail, "tcp_connector bind failed, addr = {}:{} , localport = {}",
              ip(), port(), local_port);
  }
  return dial;
}

void TcpConnector::Decide(std::shared_ptr<IConnection> connection, std::string error) {
  std::lock_guard lock(mutex_);
  outcome_ = {true, std::move(connection), std::move(error)};
  changed_.notify_one();
}

TcpConnector::Outcome TcpConnector::AwaitOutcome(std::chrono::seconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return outcome_.decided || cancelled_; });
  return cancelled_ ? Outcome{.error = "cancelled"} : outcome_;
}

void TcpConnector::Cancel() {
  cancelled_ = true;
  Wake();
}

void TcpConnector::Close() {
  if (const auto connection = std::exchange(connection_, nullptr)) connection->Close();
  if (const auto dial = std::exchange(dial_, nullptr)) dial->Stop(true);
  if (const auto pool = std::exchange(pool_, nullptr)) pool->Stop();

  // No other thread is left that would touch these.
  outcome_ = {};
  gone_ = false;
  reading_paused_ = false;
  send_refused_ = false;
  ring_.Clear();
  ClearBuffer();
}

int TcpConnector::Select(bool write, int timeout_ms) {
  if (!connection_) return kLinkFailed;
  const auto ready = [&] { return IsReadable() || (write && IsWritable()); };

  awaits_room_ = write;
  {
    std::unique_lock lock(mutex_);
    const auto news = [&] { return woken_ || gone_ || ready(); };
    if (timeout_ms > 0) changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), news);
    woken_ = false;
  }
  awaits_room_ = false;

  if (gone_ && !IsReadable()) return kLinkFailed;
  return ready() ? 1 : 0;
}

void TcpConnector::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_one();
}

// The pause comes before the bytes, so that whoever takes them is sure to see it.
void TcpConnector::Store(IConnection& connection, const char* data, int len) {
  if (ring_.size() >= kMaxUnread) {
    connection.SetReadingPaused(true);
    reading_paused_ = true;
  }
  ring_.Push(data, len);
  Signal();
}

// Passing through the lock keeps a change from falling between a waiter's test and its sleep.
void TcpConnector::Signal() {
  { std::lock_guard lock(mutex_); }
  changed_.notify_one();
}

bool TcpConnector::IsWritable() {
  return connection_ && !send_refused_ && Backlog() <= kMaxUnwritten;
}

size_t TcpConnector::Backlog() { return connection_ ? connection_->GetUnwrittenSize() : 0; }

int TcpConnector::RecvBytes(char* buf, int len) {
  if (!connection_) return kLinkFailed;
  const bool gone = gone_;
  const int taken = ring_.Get(buf, len);
  if (reading_paused_ && ring_.size() < kMaxUnread / 2) {
    reading_paused_ = false;
    connection_->SetReadingPaused(false);
  }
  return taken == 0 && gone ? kLinkFailed : taken;
}

int TcpConnector::Send(const char* data, int len) {
  if (!connection_) return kLinkFailed;
  send_refused_ = connection_->Send(data, len) == 0;
  return send_refused_ ? kSendRefused : len;
}

std::ptrdiff_t TcpConnector::SendAll(std::span<const SharedBytes> messages, size_t skip) {
  if (!connection_ || skip > 0) return AbstractConnector::SendAll(messages, skip);
  send_refused_ = connection_->SendShared(messages) == 0;
  if (send_refused_) return kSendRefused;

  std::ptrdiff_t total = 0;
  for (const SharedBytes& message : messages) total += std::ssize(*message);
  return total;
}

}  // namespace kelvo::core
