#include "networking/net_base/asio_tcp/tcp_writer.h"

#include <utility>

#include "networking/net_base/asio_common/write_burst.h"

namespace kelvo::core {

TcpWriter::TcpWriter(std::shared_ptr<TcpStream> stream, int64_t key, LoggerPtr logger)
    : stream_(std::move(stream)), key_(key), logger_(std::move(logger)) {}

bool TcpWriter::Write(std::string_view message) {
  std::unique_lock lock(mutex_);
  if (!open_) return false;
  queue_.Push(message);
  NoteUnwritten();
  Submit(lock);
  return true;
}

bool TcpWriter::Write(std::span<const IConnection::SharedBytes> messages) {
  std::unique_lock lock(mutex_);
  if (!open_) return false;
  for (const auto& message : messages) queue_.Push(message);
  NoteUnwritten();
  Submit(lock);
  return true;
}

void TcpWriter::NoteUnwritten() { unwritten_.store(queue_.size(), std::memory_order_relaxed); }

void TcpWriter::Finish(std::function<void()> on_done) {
  {
    std::unique_lock lock(mutex_);
    open_ = false;
    // Not long: a sender's write never blocks.
    sender_done_.wait(lock, [this] { return !sender_writing_; });
  }
  on_progress_ = nullptr;
  on_done_ = std::move(on_done);
  Flush();
}

void TcpWriter::Submit(std::unique_lock<std::mutex>& lock) {
  if (handed_over_ || sender_writing_ || queue_.size() == 0) return;
  close_writes_ = Clock::now() - last_write_ > kBurstGap ? 0 : close_writes_ + 1;
  if (close_writes_ < kBurstLength && WriteBurst::MayWriteAtOnce(stream_->io().turn_backlog())) {
    // The write itself is left outside the lock: on a loopback link it delivers the bytes too,
    // and the network thread and other senders would wait that long. Meanwhile they only queue.
    queue_.Peek(TcpStream::kMaxBuffersPerWrite, buffers_);
    sender_writing_ = true;
    lock.unlock();
    const size_t written = stream_->TryWrite(buffers_);
    lock.lock();
    sender_writing_ = false;
    sender_done_.notify_all();
    DoPop(written);
    if (queue_.size() == 0 || !open_) return;
  }
  handed_over_ = true;
  // A thread that refuses this is about to close the connection, and `Finish` flushes too.
  stream_->io().QueueInTurn([self = shared_from_this()] { self->Flush(); });
}

void TcpWriter::DoPop(size_t written) {
  last_write_ = Clock::now();
  for (size_t left = queue_.Pop(written); left > 0; --left, ++next_seq_) {
    KELVO_LOG(logger_, kLogDetail, "Send success, connection_key = {}, seq = {}", key_, next_seq_);
  }
  NoteUnwritten();
}

void TcpWriter::DoFail(std::error_code error) {
  KELVO_LOG(logger_, kLogWarning,
            "Send failed, connection_key = {}, seq = {} , error_code = {}, closed = {}", key_,
            next_seq_, error.message(), !open_);
  open_ = false;
  queue_ = {};
  NoteUnwritten();
  // The reader closes the connection, once it has delivered the last words of the peer.
  std::error_code ignored;
  stream_->socket().shutdown(asio::socket_base::shutdown_both, ignored);
}

void TcpWriter::Flush() {
  if (writing_) return;
  {
    std::lock_guard lock(mutex_);
    handed_over_ = writing_ = queue_.size() > 0;
    if (writing_) queue_.Peek(TcpStream::kMaxBuffersPerWrite, buffers_);
  }
  if (writing_) {
    stream_->WriteSome(buffers_, std::bind_front(&TcpWriter::HandleWritten, shared_from_this()));
  } else if (on_done_) {
    std::exchange(on_done_, nullptr)();
  }
}

void TcpWriter::HandleWritten(std::error_code error, size_t written) {
  writing_ = false;
  {
    std::lock_guard lock(mutex_);
    if (error) {
      DoFail(error);
    } else {
      DoPop(written);
    }
  }
  Flush();
  // A copy, because the handler may close the connection and so clear the member.
  if (const auto on_progress = on_progress_) on_progress(unwritten());
}

}  // namespace kelvo::core
