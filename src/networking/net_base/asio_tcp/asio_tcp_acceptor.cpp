/*
 * Accepts TCP connections on one address and keeps them in a table until they close. `Start` and
 * `Stop` flip `started_` on the caller's thread and wait for the real work, which runs as a task
 * on the network thread. There a connection object is made first, an accept fills its socket, and
 * `HandleAccept` starts the next accept before it hands this one over. A failed accept goes
 * through `RetryLater` instead, and a closed listener ends the chain. The connections share
 * `settings_`, so one flag silences them all.
 */
#include "networking/net_base/asio_tcp/asio_tcp_acceptor.h"

#include <sys/resource.h>

#include <cerrno>

#include "networking/net_base/asio_common/connection_key_generator.h"
#include "networking/net_base/asio_common/log_texts.h"
#include "networking/net_base/asio_common/sockets.h"

namespace kelvo::core {
namespace {

using asio::ip::tcp;

constexpr int kReceiveBufferSize = 1024 * 1024;
constexpr int kBacklog = 1024;

// Descriptors are given out lowest first, so one this high leaves at most the spare ones free.
bool IsAmongTheLast(int descriptor) {
  // With a soft limit of 1,024 and 128 spare, descriptor 895 gives 1,023 and passes, while 896
  // gives 1,024 and counts as one of the last. An unlimited or unreadable limit counts as no
  // shortage.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  return static_cast<rlim_t>(descriptor) + TcpAcceptorOption::kSpareDescriptors >= limit.rlim_cur;
}

}  // namespace

// What an accept or a listener lacks when it fails with one of these, rather than anything of the
// listener's.
bool IsShortage(const std::error_code& error) {
  // Asio reports the system's errors under a category of its own.
  if (error.category() != asio::system_category() && error.category() != std::system_category()) {
    // Error numbers have a meaning only within their category, so the same number from elsewhere
    // must not pass for a shortage.
    return false;
  }
  const int code = error.value();
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

AsioTcpAcceptor::AsioTcpAcceptor(LoggerPtr logger, std::shared_ptr<IoServiceWrapper> io,
                                 int64_t key, const TcpAcceptorOption& option)
    : logger_(std::move(logger)),
      io_(std::move(io)),
      object_(TransportName(key), this),
      ip_(option.ip),
      port_(option.port),
      on_accepted_(option.on_accepted),
      on_short_of_descriptors_(option.on_short_of_descriptors),
      settings_(std::make_shared<TcpConnectionSettings>(option.events, option.header_size)),
      listener_(io_->context()) {}

bool AsioTcpAcceptor::Start() {
  if (started_.exchange(true)) {
    KELVO_LOG(logger_, kLogWarning,
              "Acceptor start failed, reason = already started , instance = {} ", object_);
    return false;
  }
  settings_->enabled = true;
  bool listening = false;
  // The task writes to a local of this call, so the wait is needed to keep that local in
  // existence.
  io_->PostTask([this, &listening] { listening = Listen(); }, /*wait=*/true);
  if (!listening) Stop();
  return listening;
}

bool AsioTcpAcceptor::Stop() {
  if (!started_.exchange(false)) {
    KELVO_LOG(logger_, kLogWarning, "Acceptor stop failed, reason = already stopped, instance = {}",
              object_);
    return false;
  }
  // Switched off ahead of the task, so that the connections it closes raise no events and an
  // accept that completes meanwhile is not handed over.
  settings_->enabled = false;
  return io_->PostTask([this] { CloseAll(); }, /*wait=*/true);
}

bool AsioTcpAcceptor::SetEnable(bool enable) {
  settings_->enabled = enable;
  return settings_->enabled;
}

void AsioTcpAcceptor::OnIoStopping() {
  started_ = false;
  settings_->enabled = false;
  if (listener_.is_open()) CloseAll();
}

bool AsioTcpAcceptor::Listen() {
  KELVO_LOG(logger_, kLogInfo, "Acceptor info, instance = {}, ip = {}, port = {}", object_, ip_,
            port_);
  if (!io_->Attach(weak_from_this())) return false;
  std::error_code error;
  Bind(error);
  listen_error_ = error;
  if (error) {
    KELVO_LOG(logger_, kLogWarning,
              "Acceptor start failed, reason = bind failed, error_code = {}, ec_message = {}, "
              "instance = {} ",
              Describe(error), error.message(), object_);
    return false;
  }
  // Must be in place before the first accept, because connections read it from the shared settings
  // when they close. The pointer is weak: the acceptor owns the settings, and a strong one would
  // keep both alive.
  settings_->on_destroy = [weak = weak_from_this()](int64_t key) {
    if (auto self = weak.lock()) self->connections_.DoDelete(key);
  };
  StartAccept();
  KELVO_LOG(logger_, kLogInfo, "Acceptor started , instance = {}", object_);
  return true;
}

void AsioTcpAcceptor::Bind(std::error_code& error) {
  KELVO_LOG(logger_, kLogWarning, "AsioTcpAcceptor::Bind ip = {}, port = {}", ip_, port_);
  const auto endpoint = Resolve<tcp>(io_->context(), ip_, port_, std::nullopt, error);
  if (!error) listener_.open(endpoint.protocol(), error);
  if (!error) CloseOnExec(listener_);
  // Accepted sockets inherit these options.
  if (!error) listener_.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) listener_.set_option(tcp::no_delay(true), error);
  if (!error) listener_.set_option(tcp::acceptor::receive_buffer_size(kReceiveBufferSize), error);
  if (!error) listener_.bind(endpoint, error);
  if (!error) listener_.listen(kBacklog, error);
  // Replaces "0" by the port the system chose, which `GetLocalPort` then gives and a later `Start`
  // binds again.
  if (!error && port_ == "0") port_ = std::to_string(listener_.local_endpoint(error).port());
}

void AsioTcpAcceptor::StartAccept() {
  if (!listener_.is_open()) return;
  int64_t key = NextTcpConnectionKey();
  // Storing under a key still in use would push a live connection out of the table, where
  // `CloseAll` could not reach it.
  for (; connections_.Contains(key); key = NextTcpConnectionKey()) {
    KELVO_LOG(logger_, kLogDetail,
              "Accepted start accept failed, reason = duplicated connection key,instance = {}",
              object_);
  }
  // Entered before the accept completes, so `CloseAll` closes this one too and `HandleAccept` can
  // tell by `IsClosed`.
  auto connection = connections_.ReplaceGet(key, std::make_shared<TcpStream>(io_), key, settings_);
  listener_.async_accept(connection->socket(), std::bind_front(&AsioTcpAcceptor::HandleAccept,
                                                               shared_from_this(), connection));
}

void AsioTcpAcceptor::HandleAccept(const std::shared_ptr<AsioTcpConnection>& connection,
                                   std::error_code error) {
  // `started_` alone would not do: after a `Stop` and a quick `Start` it is true again while the
  // cancelled accept may still have to report. Its connection is closed by then, so it can't begin
  // a second chain of accepts.
  if (!started_ || connection->IsClosed()) {
    KELVO_LOG(logger_, kLogInfo,
              "Acceptor already stopped, ignore accept , instance = {}, error_code = {}", object_,
              Describe(error));
  } else if (error) {
    KELVO_LOG(logger_, kLogInfo, "Acceptor accept failed, instance = {}, error_code = {}", object_,
              Describe(error));
    // Closing takes the unused entry out of the table through `on_destroy`; otherwise each failed
    // accept would leave one behind.
    connection->Close();
    // The retry waits all the same: a shortage that this does not end would keep the thread busy.
    if (IsShortage(error) && on_short_of_descriptors_) on_short_of_descriptors_();
    RetryLater();
  } else {
    // First, so that a failure in the owner's code doesn't end the accepting.
    StartAccept();
    HandOver(connection);
    SpareDescriptors(connection);
  }
}

// `Open` reads the addresses before the owner can ask for them, and `Start` comes last so that no
// read event precedes `on_accepted_`. If the connection has been closed by then, `Start` does
// nothing.
void AsioTcpAcceptor::HandOver(const std::shared_ptr<AsioTcpConnection>& connection) {
  const int64_t key = connection->GetConnectionKey();
  if (!settings_->enabled) {
    KELVO_LOG(logger_, kLogWarning, "Accepted event ignored, connection_key = {}", key);
    connection->Close();
    return;
  }
  connection->Open();
  KELVO_LOG(logger_, kLogDetail, "Accepted event before, connection_key = {}", key);
  on_accepted_(connection);
  KELVO_LOG(logger_, kLogDetail, "Accepted event finished");
  connection->Start();
}

void AsioTcpAcceptor::SpareDescriptors(const std::shared_ptr<AsioTcpConnection>& connection) {
  if (!on_short_of_descriptors_ || connection->IsClosed()) return;
  const int descriptor = connection->socket().native_handle();
  if (!IsAmongTheLast(descriptor)) return;
  // Limits the log alone: the owner is asked after each accept that takes one of the last
  // descriptors.
  if (const auto now = std::chrono::steady_clock::now(); now >= next_shortage_log_) {
    next_shortage_log_ = now + std::chrono::seconds(1);
    KELVO_LOG(logger_, kLogWarning, "Short of descriptors, instance = {}, descriptor = {}", object_,
              descriptor);
  }
  on_short_of_descriptors_();
}

void AsioTcpAcceptor::RetryLater() {
  // The usual cause is a lack of descriptors, which an immediate retry would only spin on.
  retry_ = std::make_shared<TimeoutItem>();
  // Weak, because the acceptor owns `retry_` and a strong pointer in its callback would form a
  // cycle.
  retry_->timeout_callback = [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->StartAccept();
  };
  io_->AddTimeoutItem(retry_);
}

void AsioTcpAcceptor::CloseAll() {
  KELVO_LOG(logger_, kLogInfo, "Asio acceptor closing , instance = {}", object_);
  retry_.reset();
  std::error_code error;
  // Closed before the connections, so that no new one joins while they go. The pending accept
  // still reports, and its handler ends without starting another.
  listener_.close(error);
  KELVO_LOG(logger_, kLogInfo, "Asio acceptor closed with ec {}, instance = {}", Describe(error),
            object_);

  KELVO_LOG(logger_, kLogWarning, "All connections closing, instance = {}, connections_size = {}",
            object_, connections_.size());
  // Each close leads back through `on_destroy` to a removal from this table, so the walk must not
  // depend on the live entries.
  connections_.CopyForEach([](const auto& connection) { connection->Close(); });
  KELVO_LOG(logger_, kLogWarning,
            "All connections closed, instance = {}, remain_connections_size = {}", object_,
            connections_.size());
}

}  // namespace kelvo::core
