#include "framework/master/tcpturn/turn_connection.h"

#include <utility>

#include "common/header.h"
#include "networking/net_turn/turn_frames.h"

namespace kelvo::core {
namespace {

constexpr int64_t kFirstRelayedKey = -1'000'000'000;

}  // namespace

TurnConnection::TurnConnection(LoggerPtr logger, std::shared_ptr<IConnection> turn_connection,
                               int64_t turn_key, std::string local_ip, std::string remote_ip,
                               std::string remote_port)
    : logger_(std::move(logger)),
      turn_key_(turn_key),
      local_ip_(std::move(local_ip)),
      remote_ip_(std::move(remote_ip)),
      remote_port_(std::move(remote_port)),
      turn_connection_(std::move(turn_connection)) {}

void TurnConnection::set_on_close(std::function<void()> on_close) {
  std::lock_guard lock(mutex_);
  on_close_ = std::move(on_close);
}

// A bad header stays at the front of the package, where it stops all that follows.
bool TurnConnection::OnRead(std::string_view slice, const Deliver& deliver) {
  while (!refused_ && Collect(slice, Header::size())) {
    Header header;
    refused_ = header.Parse(package_.data(), package_.size()) != 0 ||
               header.body_size() > kMaxRelayedBodySize;
    if (refused_) break;
    if (!Collect(slice, Header::size() + header.body_size())) break;
    deliver(package_);
    package_.clear();
  }
  return !refused_;
}

bool TurnConnection::Collect(std::string_view& slice, size_t size) {
  if (package_.size() < size) {
    const std::string_view taken = slice.substr(0, size - package_.size());
    package_ += taken;
    slice.remove_prefix(taken.size());
  }
  return package_.size() >= size;
}

// Unsigned, because the relay chooses its key and so could make the difference overflow.
int64_t TurnConnection::GetConnectionKey() {
  return static_cast<int64_t>(static_cast<uint64_t>(kFirstRelayedKey) -
                              static_cast<uint64_t>(turn_key_));
}

int TurnConnection::Send(const char* data, int len) {
  const SharedBytes frame = std::make_shared<const std::string>(
      TurnDataFrame(turn_key_, {data, static_cast<size_t>(len)}));
  std::lock_guard lock(mutex_);
  if (!turn_connection_) {
    KELVO_LOG(logger_, kLogInfo, "ignore turn connection send");
    return 0;
  }
  return turn_connection_->SendShared({&frame, 1});
}

size_t TurnConnection::GetUnwrittenSize() {
  std::lock_guard lock(mutex_);
  return turn_connection_ ? turn_connection_->GetUnwrittenSize() : 0;
}

// What it calls may drop the last reference to it, so nothing of it is used after that.
bool TurnConnection::Close() {
  std::function<void()> on_close;
  {
    std::lock_guard lock(mutex_);
    turn_connection_.reset();
    on_close = std::exchange(on_close_, nullptr);
  }
  SetClosed();
  if (on_close) on_close();
  return true;
}

}  // namespace kelvo::core
