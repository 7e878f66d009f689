/*
 * Cuts the bytes of one TCP connection into packages and closes it once. A single read is pending
 * at a time: `HandleRead` adds its bytes to `buffer_`, `DeliverBuffered` hands over what is
 * complete, and `Read` begins again unless the reading is paused. `body_size_` says what is
 * awaited, a header while it is empty and the whole package once it is set. Sending goes from the
 * caller's thread straight to the writer, while closes are carried out on the network thread,
 * where they meet in `CloseNow`. `Open` must come before `Start`.
 */
#include "networking/net_base/asio_tcp/asio_tcp_connection.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/header.h"
#include "networking/net_base/asio_common/log_texts.h"
#include "networking/net_base/asio_common/sockets.h"
#include "networking/net_base/asio_tcp/lingering_close.h"

namespace kelvo::core {

AsioTcpConnection::Address AsioTcpConnection::Address::Of(const asio::ip::tcp::endpoint& endpoint) {
  return {endpoint.address().to_string(), std::to_string(endpoint.port())};
}

// `logger()` reads `settings_`, so that member must stay declared ahead of `writer_`. The timer
// callback takes a bare `this`, as `shared_from_this` doesn't work in a constructor; `Start` gives
// the timer a reference.
AsioTcpConnection::AsioTcpConnection(std::shared_ptr<TcpStream> stream, int64_t key,
                                     std::shared_ptr<const TcpConnectionSettings> settings)
    : stream_(std::move(stream)),
      key_(key),
      settings_(std::move(settings)),
      object_(TransportName(key), this),
      writer_(std::make_shared<TcpWriter>(stream_, key, logger())),
      read_timer_(stream_->io().context(), [this] { HandleTimeout(); }) {}

void AsioTcpConnection::Open() {
  std::error_code ignored;  // An endpoint that can't be read shows as 0.0.0.0 and port 0.
  remote_ = Address::Of(socket().remote_endpoint(ignored));
  local_ = Address::Of(socket().local_endpoint(ignored));
  socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  CloseOnExec(socket());

  if (!settings_->events.on_written) return;
  writer_->set_on_progress([weak = weak_from_this()](size_t unwritten) {
    auto self = weak.lock();
    if (self && self->IsEnabled()) self->settings_->events.on_written(self, unwritten);
  });
}

void AsioTcpConnection::Start() {
  if (closed_) return;
  // Comes before `started_` is set, so a refusal closes the connection without a closed event;
  // `on_destroy` is still told.
  if (!stream_->io().Attach(weak_from_this())) return CloseNow();
  started_ = true;
  SetActive();
  read_timer_.Start(shared_from_this());
  Read();
}

int AsioTcpConnection::Send(const char* data, int len) {
  // The seq is used up and the attempt logged even when the length is refused.
  const uint32_t seq = AnnounceSend(len);
  // Checked before the cast, which would turn -1 into the largest `size_t`.
  if (len < 0) throw std::length_error("negative length to send");
  const auto size = static_cast<size_t>(len);
  return writer_->Write(std::string_view(data, size)) ? 1 : RefuseSend(size, seq);
}

// An empty batch counts as sent and uses up no seq. Otherwise each message gets its own and the
// batch goes to the writer in one call: three messages may log 7, 8 and 9, and a refusal then
// names 9.
int AsioTcpConnection::SendShared(std::span<const SharedBytes> messages) {
  if (messages.empty()) return 1;
  uint32_t last_seq = 0;
  for (const SharedBytes& message : messages)
    last_seq = AnnounceSend(static_cast<int64_t>(message->size()));
  return writer_->Write(messages) ? 1 : RefuseSend(messages.back()->size(), last_seq);
}

bool AsioTcpConnection::Close(bool wait) {
  return stream_->io().PostTask([self = shared_from_this()] { self->CloseNow(); }, wait);
}

bool AsioTcpConnection::CloseDiscarding() {
  return stream_->io().PostTask([self = shared_from_this()] { self->CloseNow(/*discard=*/true); });
}

// A decision taken on the network thread takes effect at once, ahead of one that another thread
// took before and whose task is still queued; that task must not undo it. So each task applies the
// latest decision, not its own.
void AsioTcpConnection::SetReadingPaused(bool paused) {
  paused_.store(paused);
  stream_->io().PostTask([this, self = shared_from_this()] {
    // A read is begun only where a pause has held one back, since two at once would write into the
    // same buffer. After two resumes in a row the first task clears `read_withheld_` in `Read` and
    // the second does nothing.
    if (read_withheld_ && !closed_) Read();
  });
}

// The number is for the log alone: two threads may take theirs in one order and reach the writer
// in the other. The counter wraps to 0 after 4,294,967,295.
uint32_t AsioTcpConnection::AnnounceSend(int64_t size) {
  const uint32_t seq = send_counter_++;
  KELVO_LOG(logger(), kLogDetail, "Sending data , connectin_key = {}, data_size = {} , seq = {}",
            key_, size, seq);
  return seq;
}

int AsioTcpConnection::RefuseSend(size_t size, uint32_t seq) {
  KELVO_LOG(logger(), kLogWarning,
            "Send data failed , reason = io service already stopped, connectin_key = {}, "
            "data_size = {} , seq = {}",
            key_, size, seq);
  return 0;
}

// With 8-byte headers this is 8 until `on_header` has answered 100, and then 108, because the
// header stays in the buffer in front of its body.
size_t AsioTcpConnection::awaited() const {
  if (IsRaw()) return 1;
  return static_cast<size_t>(settings_->header_size) + static_cast<size_t>(body_size_.value_or(0));
}

void AsioTcpConnection::Read() {
  read_withheld_ = paused_;
  if (read_withheld_) return;
  const std::span<char> room = buffer_.Prepare(awaited());
  stream_->ReadSome(asio::buffer(room.data(), room.size()),
                    std::bind_front(&AsioTcpConnection::HandleRead, shared_from_this()));
}

void AsioTcpConnection::HandleRead(std::error_code error, size_t count) {
  // The end of the stream arrives here as an error too. So does a read that was pending when the
  // connection closed, and `CloseNow` then returns at once.
  if (error || closed_) {
    LogReadFailure(error);
    return CloseNow();
  }
  SetActive();
  buffer_.Commit(count);
  try {
    const Self self = shared_from_this();
    DeliverBuffered(self);
    if (!closed_) return Read();
  } catch (const std::exception&) {
    // Nobody would read on, and the link would look alive.
    CloseNow();
    throw;
  }
  LogReadAbandoned();
}

void AsioTcpConnection::LogReadFailure(std::error_code error) {
  if (IsRaw()) {
    KELVO_LOG(
        logger(), kLogDetail,
        "Read body failed, connection_key = {} , error_code = {}, body_size = {} , closed = {}",
        key_, error.message(), 0, closed_);
  } else if (body_size_) {
    KELVO_LOG(
        logger(), kLogDetail,
        "Read body failed, connection_key = {} , error_code = {}, body_size = {}, closed = {}",
        key_, error.message(), *body_size_, closed_);
  } else {
    KELVO_LOG(logger(), kLogInfo,
              "Read header failed, connection_key = {} , error_code = {}, closed = {}", key_,
              error.message(), closed_);
  }
}

void AsioTcpConnection::LogReadAbandoned() {
  if (IsRaw()) {
    KELVO_LOG(logger(), kLogInfo, "Read body failed, connection_key = {} , reason = already closed",
              key_);
  } else if (body_size_) {
    KELVO_LOG(logger(), kLogDetail,
              "Read body failed, connection_key = {} , body_size = {}, reason = already closed",
              key_, *body_size_);
  } else {
    KELVO_LOG(logger(), kLogInfo,
              "read header failed, connection_key = {} , header_size = {}, reason = already closed",
              key_, settings_->header_size);
  }
}

// 5,000 buffered bytes go out as runs of 2,048, 2,048 and 904. Bytes that come up for delivery
// while events are disabled are dropped.
void AsioTcpConnection::DeliverRun(const Self& self) {
  const size_t size = std::min(buffer_.size(), kLongestRun);
  const bool enabled = IsEnabled();
  KELVO_LOG(logger(), kLogDetail,
            "Package read event before, connection_key = {}, data_size = {} , isenabled = {}", key_,
            size, enabled);
  if (enabled) {
    settings_->events.on_package(self, buffer_.data(), static_cast<int>(size));
    KELVO_LOG(logger(), kLogDetail, "Package read event finished");
  } else {
    KELVO_LOG(logger(), kLogWarning, "Package read event finished, connection disabled");
  }
  buffer_.Consume(size);
}

// One read may bring several packages or part of one. Take 4-byte headers and 18 bytes: a header
// announcing 10 is accepted, 14 bytes are delivered, and the next header is accepted; if it
// announces 6, then 10 are awaited, 4 are there and the loop ends. `closed_` is tested on each
// pass because a callback may close the connection.
void AsioTcpConnection::DeliverBuffered(const Self& self) {
  while (!closed_ && buffer_.size() >= awaited()) {
    if (IsRaw()) {
      DeliverRun(self);
    } else if (body_size_) {
      DeliverPackage(self);
    } else {
      AcceptHeader(self);
    }
  }
}

void AsioTcpConnection::AcceptHeader(const Self& self) {
  const int body_size = AskBodySize(self);
  // `AskBodySize` also answers -1 when events are disabled: without a length the stream can't be
  // cut any further, so the connection closes.
  if (body_size < 0 || std::cmp_greater(body_size, kMaxBodySize)) {
    KELVO_LOG(logger(), kLogWarning, "Invalid package read , body_size = {} , connection_key = {} ",
              body_size, key_);
    return CloseNow();
  }
  body_size_ = body_size;
  if (awaited() > largest_package_) {
    largest_package_ = awaited();
    KELVO_LOG(logger(), kLogWarning, "Large package read , body_size = {} , connection_key = {} ",
              body_size, key_);
  }
}

int AsioTcpConnection::AskBodySize(const Self& self) {
  const bool enabled = IsEnabled();
  KELVO_LOG(logger(), kLogDetail, "Headread event before, connection_key = {} , isenabled = {}",
            key_, enabled);
  if (!enabled) {
    KELVO_LOG(logger(), kLogWarning, "Headread event ingored , connection disabled");
    return -1;
  }
  const int body_size = settings_->events.on_header(self, buffer_.data(), settings_->header_size);
  KELVO_LOG(logger(), kLogDetail, "Headread event finished");
  return body_size;
}

void AsioTcpConnection::DeliverPackage(const Self& self) {
  // Taken before `body_size_` is cleared, since `awaited` depends on it: with a 4-byte header and
  // a 10-byte body it is 14 here and 4 afterwards.
  const size_t size = awaited();
  const bool has_body = std::exchange(body_size_, std::nullopt) > 0;
  const bool enabled = IsEnabled();
  if (has_body) {
    KELVO_LOG(logger(), kLogDetail,
              "Package read event before, connection_key = {}, data_size = {} , isenabed = {}",
              key_, size, enabled);
  } else {
    KELVO_LOG(logger(), kLogDetail,
              "Package read event before, connection_key = {}, isenabled = {} ", key_, enabled);
  }
  if (enabled) {
    settings_->events.on_package(self, buffer_.data(), static_cast<int>(size));
    KELVO_LOG(logger(), kLogDetail, "Package read event finished");
  } else {
    KELVO_LOG(logger(), has_body ? kLogWarning : kLogDetail,
              "Package read event ignored, connection disabled");
  }
  // Comes after the event, as the owner's pointer leads into this buffer.
  buffer_.Consume(size);
}

void AsioTcpConnection::HandleTimeout() {
  const bool enabled = IsEnabled();
  KELVO_LOG(logger(), kLogDetail, "timeout event before, connection_key = {} , isenabled = {}",
            key_, enabled);
  if (!enabled) {
    KELVO_LOG(logger(), kLogWarning, "timeout event ignored");
    return CloseNow();
  }
  settings_->events.on_timeout(shared_from_this());
  KELVO_LOG(logger(), kLogDetail, "timeout event finished");
}

// The exchange comes first because the closed event may lead back here. `on_destroy` follows that
// event, so an accepted connection is still in the acceptor's table while its owner is told. The
// call may drop a reference, and `SetClosed` still runs after it, so the caller must hold one of
// its own.
void AsioTcpConnection::CloseNow(bool discard) {
  if (std::exchange(closed_, true)) return;
  read_timer_.Stop();
  // A write under way then fails, and the writer lets go of all that it holds.
  if (discard) {
    stream_->Close();
  } else {
    LingeringClose::Begin(stream_, *writer_);
  }
  // A connection that was not started, such as the one waiting for an accept, raises no closed
  // event.
  if (started_) RaiseClosed();
  if (settings_->on_destroy) settings_->on_destroy(key_);
  SetClosed();
}

void AsioTcpConnection::RaiseClosed() {
  const bool enabled = IsEnabled();
  KELVO_LOG(logger(), kLogDetail, "Closed event before, connection_key = {} , isenabled = {}", key_,
            enabled);
  if (enabled) {
    settings_->events.on_closed(shared_from_this());
    KELVO_LOG(logger(), kLogDetail, "Closed event finished");
  } else {
    KELVO_LOG(logger(), kLogWarning, "Closed event ignored, connection disabled");
  }
}

}  // namespace kelvo::core
