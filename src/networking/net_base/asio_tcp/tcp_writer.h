#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "kelvo/zemba/logger.h"
#include "networking/net_base/asio_tcp/tcp_stream.h"
#include "networking/net_base/asio_tcp/write_queue.h"

namespace kelvo::core {

// Writes messages from any thread to a stream, whole and in order.
//
// A message on a quiet link is written by its sender at once, which spares it the wait for another
// thread. Those that keep following closely on each other are left to the network thread, so a
// burst leaves in a few large writes; so are those that a sender writes late in a `WriteBurst`.
// `mutex_` guards the queue and the state; no callback runs under it.
class TcpWriter : public std::enable_shared_from_this<TcpWriter> {
 public:
  // Called on the network thread after each of its writes, until `Finish`.
  using ProgressHandler = std::function<void(size_t unwritten)>;

  TcpWriter(std::shared_ptr<TcpStream> stream, int64_t key, LoggerPtr logger);

  // Before the first write.
  void set_on_progress(ProgressHandler handler) { on_progress_ = std::move(handler); }

  // False after `Finish` or a failed write.
  bool Write(std::string_view message);
  bool Write(std::span<const IConnection::SharedBytes> messages);
  // What is queued and not yet written, as of the last change. Asked for each answer the master
  // writes, so it takes no lock that the writing thread holds.
  size_t unwritten() const { return unwritten_.load(std::memory_order_relaxed); }

  // Network thread: takes no more messages, and calls `on_done` when those taken are written or
  // can't be. From then on no other thread touches the stream.
  void Finish(std::function<void()> on_done);

 private:
  using Clock = std::chrono::steady_clock;
  // Longer than the writes to other links that a busy sender makes in between, or its burst would
  // never be seen as one; shorter than the time that an answer takes to come.
  static constexpr std::chrono::microseconds kBurstGap{50};
  // An acknowledgement with a command on its heels is no burst yet.
  static constexpr size_t kBurstLength = 2;

  // Writes at once or hands the queue to the network thread. Expects `lock` to hold `mutex_`,
  // which it lets go of while it writes.
  void Submit(std::unique_lock<std::mutex>& lock);
  // These expect `mutex_` to be held.
  void DoPop(size_t written);
  void DoFail(std::error_code error);
  void NoteUnwritten();

  void Flush();
  void HandleWritten(std::error_code error, size_t written);

  const std::shared_ptr<TcpStream> stream_;
  const int64_t key_;
  const LoggerPtr logger_;

  std::mutex mutex_;
  WriteQueue queue_;
  // The queue's size, written under `mutex_` whenever it changes.
  std::atomic<size_t> unwritten_{0};
  // Of the write under way, by the one thread that may write: a sender or the network thread.
  std::vector<asio::const_buffer> buffers_;
  Clock::time_point last_write_;
  size_t close_writes_ = 0;  // How many in a row came within `kBurstGap` of the one before.
  uint32_t next_seq_ = 0;    // Of the first message not yet written.
  bool open_ = true;
  bool handed_over_ = false;     // The network thread writes, until the queue is empty.
  bool sender_writing_ = false;  // A sender writes, without the lock; nobody else may.
  std::condition_variable sender_done_;

  // These belong to the network thread.
  bool writing_ = false;
  ProgressHandler on_progress_;
  std::function<void()> on_done_;
};

}  // namespace kelvo::core
