#include "support/relay/tls_server.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <deque>
#include <stdexcept>
#include <vector>

namespace kelvo::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOn = 1;
constexpr size_t kRecordSize = 16 * 1024;
// How much one connection may read in a turn, so that the others and the lock's users get theirs.
constexpr int kRecordsInATurn = 64;

std::shared_ptr<SSL_CTX> MakeContext(const CertificateAuthority::Identity& identity) {
  if (identity.certificate.empty()) return nullptr;
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (SSL_CTX_use_certificate_chain_file(context.get(), identity.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), identity.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load " + identity.certificate);
  }
  return context;
}

Descriptor Listen(const TlsServer::Address& address) {
  Descriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(address.port));
  local.sin_addr.s_addr = inet_addr(address.ip.c_str());
  setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &kOn, sizeof kOn);
  setsockopt(listener.get(), IPPROTO_TCP, TCP_NODELAY, &kOn, sizeof kOn);
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      listen(listener.get(), SOMAXCONN) != 0) {
    throw std::system_error(errno, std::generic_category(), "listen on " + address.ip);
  }
  return listener;
}

// Without a context the bytes are in the clear.
BIO* OpenStream(const Descriptor& socket, SSL_CTX* context) {
  BIO* plain = BIO_new_socket(socket.get(), BIO_NOCLOSE);
  if (context == nullptr) return plain;
  BIO* tls = BIO_new_ssl(context, /*client=*/0);
  SSL* session = nullptr;
  BIO_get_ssl(tls, &session);
  // A hang-up has to look like a server's death, which sends no closing alert.
  SSL_set_quiet_shutdown(session, 1);
  return BIO_push(tls, plain);
}

// `get` is getsockname or getpeername.
TlsServer::Address AddressBy(decltype(&getsockname) get, int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  get(fd, reinterpret_cast<sockaddr*>(&address), &size);
  char ip[INET_ADDRSTRLEN];
  return {inet_ntop(AF_INET, &address.sin_addr, ip, sizeof ip), ntohs(address.sin_port)};
}

}  // namespace

class TlsServer::Connection {
 public:
  Connection(Descriptor socket, SSL_CTX* context)
      : socket_(std::move(socket)), stream_(OpenStream(socket_, context), BIO_free_all) {}

  // Returns how many bytes were added to `input`. The first reads make the handshake.
  size_t Read() {
    const size_t before = input.size();
    char record[kRecordSize];
    for (int turn = 0; turn < kRecordsInATurn; ++turn) {
      const int size = BIO_read(stream_.get(), record, sizeof record);
      if (size <= 0) {
        gone |= !WouldBlock();
        break;
      }
      input.append(record, static_cast<size_t>(size));
    }
    return input.size() - before;
  }

  // A failed write leaves it to reading to find the end, behind what the peer has still sent.
  void Write() {
    for (; !output.empty(); output.pop_front()) {
      std::string& bytes = output.front();
      const int size = BIO_write(stream_.get(), bytes.data(), static_cast<int>(bytes.size()));
      if (size <= 0 && WouldBlock()) return;
      if (size > 0 && !bytes.erase(0, static_cast<size_t>(size)).empty()) return;
    }
    gone |= closing;
  }

  pollfd interest() const {
    const bool writes = !output.empty() || closing || gone;
    return {socket_.get(), static_cast<short>(writes ? POLLIN | POLLOUT : POLLIN), 0};
  }
  Address peer() const { return AddressBy(getpeername, socket_.get()); }

  std::string input;
  std::deque<std::string> output;
  bool closing = false;
  bool gone = false;

 private:
  bool WouldBlock() {
    ERR_clear_error();
    return BIO_should_retry(stream_.get());
  }

  const Descriptor socket_;
  const std::unique_ptr<BIO, decltype(&BIO_free_all)> stream_;
};

TlsServer::TlsServer(const Address& address, const CertificateAuthority::Identity& identity,
                     Events events)
    : events_(std::move(events)),
      context_(MakeContext(identity)),
      listener_(Listen(address)),
      doorbell_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      address_(AddressBy(getsockname, listener_.get())),
      thread_(std::bind_front(&TlsServer::Serve, this)) {}

TlsServer::~TlsServer() = default;

void TlsServer::Send(Client client, std::string bytes) {
  std::lock_guard lock(mutex_);
  if (!connections_.contains(client) || bytes.empty()) return;
  connections_[client]->output.push_back(std::move(bytes));
  Wake();
}

void TlsServer::Close(Client client) {
  std::lock_guard lock(mutex_);
  if (connections_.contains(client)) connections_[client]->closing = true;
  Wake();
}

TlsServer::Address TlsServer::AddressOf(Client client) {
  std::lock_guard lock(mutex_);
  return connections_.contains(client) ? connections_[client]->peer() : Address{};
}

void TlsServer::After(Duration delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.emplace(Clock::now() + delay, std::move(task));
  Wake();
}

void TlsServer::HangUp() {
  std::lock_guard lock(mutex_);
  for (auto& [client, connection] : connections_) connection->gone = true;
  Wake();
}

void TlsServer::Serve(const std::stop_token& stop) {
  const std::stop_callback wake(stop, [this] { Wake(); });
  for (; !stop.stop_requested(); AwaitWork()) {
    std::lock_guard lock(mutex_);
    Accept();
    RunDueTasks();
    for (auto& [client, connection] : connections_) {
      if (const size_t size = connection->Read()) {
        bytes_received_ += size;
        events_.on_input(client, connection->input);
      }
      connection->Write();
    }
    std::erase_if(connections_, [this](const auto& entry) {
      if (!entry.second->gone) return false;
      if (events_.on_closed) events_.on_closed(entry.first);
      ++ended_;
      return true;
    });
  }
}

void TlsServer::AwaitWork() {
  std::vector<pollfd> interests{{listener_.get(), POLLIN, 0}, {doorbell_.get(), POLLIN, 0}};
  int timeout_ms = -1;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [client, connection] : connections_) {
      interests.push_back(connection->interest());
    }
    if (!tasks_.empty()) {
      const auto left = std::chrono::ceil<Duration>(tasks_.begin()->first - Clock::now());
      timeout_ms = static_cast<int>(std::max(left, 0ms).count());
    }
  }
  poll(interests.data(), interests.size(), timeout_ms);
  eventfd_t rings = 0;
  eventfd_read(doorbell_.get(), &rings);
}

void TlsServer::Accept() {
  for (;;) {
    Descriptor socket(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (socket.get() < 0) return;
    connections_.emplace(++accepted_,
                         std::make_unique<Connection>(std::move(socket), context_.get()));
  }
}

void TlsServer::RunDueTasks() {
  const Clock::time_point now = Clock::now();
  while (!tasks_.empty() && tasks_.begin()->first <= now) {
    tasks_.extract(tasks_.begin()).mapped()();
  }
}

void TlsServer::Wake() { eventfd_write(doorbell_.get(), 1); }

}  // namespace kelvo::test
