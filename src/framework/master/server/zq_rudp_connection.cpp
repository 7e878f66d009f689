#include "framework/master/server/zq_rudp_connection.h"

#include <netinet/in.h>

#include <exception>
#include <utility>

#include "common/header.h"
#include "common/socket_utils.h"
#include "networking/net_base/asio_common/connection_key_generator.h"

namespace kelvo::core {
namespace {

// One busy link must not keep the others of the poll thread waiting.
constexpr int kMaxReadsPerTurn = 8;

}  // namespace

RudpPeer RudpPeer::Of(zqrudp_socket_t socket) {
  const auto address = rudp::GetOption<sockaddr_in>(socket, ZQRUDP_OPT_PEER_ADDRESS);
  if (!address) return {};
  return {SocketUtils::FormatIpv4(ntohl(address->sin_addr.s_addr)),
          std::to_string(ntohs(address->sin_port))};
}

RudpConnection::RudpConnection(rudp::UniqueSocket socket, NetAdaptor adaptor, Settings settings)
    : socket_(socket.release()),
      adaptor_(std::move(adaptor)),
      settings_(std::move(settings)),
      key_(NextTcpConnectionKey()),
      peer_(RudpPeer::Of(socket_)) {
  KELVO_LOG(settings_.logger, kLogInfo, "rudp connection construct {}", this);
}

RudpConnection::~RudpConnection() {
  if (open_) KELVO_LOG(settings_.logger, kLogWarning, "rudp connection destory state is invalied");
  Close();
  KELVO_LOG(settings_.logger, kLogInfo, "rudp connection destory {}", this);
}

int RudpConnection::Send(const char* data, int len) {
  const SharedBytes message = std::make_shared<const std::string>(data, static_cast<size_t>(len));
  return SendShared({&message, 1});
}

int RudpConnection::SendShared(std::span<const SharedBytes> messages) {
  std::lock_guard lock(send_mutex_);
  if (!open_) {
    KELVO_LOG(settings_.logger, kLogWarning, "rudp RudpConnection has closed");
    return 0;
  }
  const bool was_idle = backlog_.empty();
  for (const SharedBytes& message : messages) {
    if (!message->empty()) backlog_.push_back(message);
    unwritten_ += message->size();
  }
  if (was_idle && !WriteBacklog()) zqrudp_xpoll_wake(settings_.xpoll.get());
  return 1;
}

size_t RudpConnection::GetUnwrittenSize() {
  std::lock_guard lock(send_mutex_);
  return unwritten_;
}

bool RudpConnection::Close() {
  std::lock_guard lock(send_mutex_);
  if (!open_.exchange(false)) return true;
  WriteBacklog();
  DropBacklog();
  zqrudp_close(socket_);
  zqrudp_xpoll_wake(settings_.xpoll.get());
  SetClosed();
  return true;
}

void RudpConnection::SetReadingPaused(bool paused) {
  paused_ = paused;
  // The poll thread waits with the interest that it had, which may leave this link out.
  if (!paused) zqrudp_xpoll_wake(settings_.xpoll.get());
}

int RudpConnection::interest() const {
  std::lock_guard lock(send_mutex_);
  return (paused_ ? 0 : ZQRUDP_EVENT_READ) | (backlog_.empty() ? 0 : ZQRUDP_EVENT_WRITE);
}

void RudpConnection::SendNoblockInloop() {
  std::lock_guard lock(send_mutex_);
  WriteBacklog();
}

// Returns whether nothing is left. A failed write leaves the closing to the reader, which first
// takes what the peer sent before it went.
bool RudpConnection::WriteBacklog() {
  while (!backlog_.empty()) {
    const std::string_view rest = std::string_view(*backlog_.front()).substr(front_sent_);
    const int taken = zqrudp_send(socket_, rest.data(), static_cast<int>(rest.size()),
                                  /*timeout_ms=*/0, /*flags=*/0);
    KELVO_LOG(settings_.logger, kLogDetail, "zqrudp_send() write_size={}", taken);
    if (taken == ZQRUDP_WOULD_BLOCK) return false;
    if (taken == ZQRUDP_FAILED) {
      KELVO_LOG(settings_.logger, kLogWarning, "rudp zqrudp_send failed");
      DropBacklog();
      break;
    }
    unwritten_ -= static_cast<size_t>(taken);
    front_sent_ += static_cast<size_t>(taken);
    if (front_sent_ < backlog_.front()->size()) return false;
    backlog_.pop_front();
    front_sent_ = 0;
  }
  return true;
}

void RudpConnection::DropBacklog() {
  backlog_.clear();
  front_sent_ = 0;
  unwritten_ = 0;
}

// Running out of memory for a large package costs the link, and the peer sends it again on the
// next.
void RudpConnection::ReadNoblockInloop() {
  try {
    for (int reads = 0; reads < kMaxReadsPerTurn && open_ && !paused_ && ReadOnce(); ++reads) {
      ParsePackets();
    }
  } catch (const std::exception& error) {
    KELVO_LOG(settings_.logger, kLogError, "rudp read exception , reason = {}", error.what());
    Close();
  }
}

bool RudpConnection::ReadOnce() {
  const std::span<char> room = input_.Prepare(awaited());
  const int received = zqrudp_recv(socket_, room.data(), static_cast<int>(room.size()),
                                   /*timeout_ms=*/0, /*flags=*/0);
  if (received == ZQRUDP_WOULD_BLOCK) return false;
  if (received == ZQRUDP_FAILED) {
    KELVO_LOG(settings_.logger, kLogInfo, "rudp zqrudp_recv remote point close");
    Close();
    return false;
  }
  input_.Commit(static_cast<size_t>(received));
  SetActive();
  return true;
}

void RudpConnection::ParsePackets() {
  const std::shared_ptr<IConnection> self = shared_from_this();
  while (open_ && input_.size() >= awaited()) {
    const int size = static_cast<int>(awaited());
    if (body_size_) {
      settings_.events.on_package(self, input_.data(), size);
      input_.Consume(awaited());
      body_size_.reset();
    } else if (const int announced = settings_.events.on_header(self, input_.data(), size);
               announced >= 0 && std::cmp_less_equal(announced, kMaxBodySize)) {
      body_size_ = announced;
    } else {
      KELVO_LOG(settings_.logger, kLogWarning, "rudp read head failed, body size = {}", announced);
      Close();
    }
  }
}

void RudpConnection::RaiseClosed() {
  if (settings_.events.on_closed) settings_.events.on_closed(shared_from_this());
}

}  // namespace kelvo::core
