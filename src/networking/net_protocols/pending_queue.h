#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/cmd_data.h"
#include "kelvo/errors.h"
#include "networking/net_protocols/send_task.h"
#include "networking/net_protocols/sequenced_lane.h"

namespace zemba::logger {
class Logger;
}

namespace kelvo::core {

// The send queue of one logical connection. It numbers commands, hands them out for writing, and
// keeps them until the peer confirms them, so that they can be written again on a new link.
//
// Usable from any thread: `mutex_` guards everything but the logger, which is set before the
// queue is shared. Callbacks run on the thread that confirms or clears, after the lock has been
// released, so they may use the queue.
class PendingQueue {
 public:
  enum Priority {
    kUnsequenced = 0,  // Handed out first and once only.
    kPriority = 1,     // Numbered in the body's pri_seq; fills the window but never waits for it.
    kNormal = 2,       // Numbered in the header's seq; waits for room in the window.
    kStream = 3,       // Handed out last and once only; the pusher waits for room.
  };
  // Runs once for an accepted priority or normal command: with 0 when it is confirmed, or with
  // "connection closed" when the queue is cleared first. Destroying the queue runs none.
  using Callback = std::function<void(KelvoError)>;

  // How many commands may be awaiting confirmation before normal ones and streams are held back.
  static constexpr size_t kWindow = 10;
  static constexpr size_t kMaxWaitingStreams = 2;

  // Holds the queue's lock across several steps, for an owner that writes a batch to its link
  // before another thread can take the next. The callbacks that those steps have made due run
  // when it goes out of scope. Meanwhile the queue's own operations must not be called.
  class Locked {
   public:
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked();

    // As the queue's operations of the same names, except that kStream counts as kNormal, and
    // that `callback` is taken only when the command is kept.
    bool DoPushToSendQueue(CmdData& cmd, Priority priority, Callback&& callback = Callback(),
                           bool defer_serialize = false);
    bool DoGetSendTasks(SendBatch& tasks, bool not_ready = false);
    // The same batch, for an owner that writes each package whole: only the bytes, which the
    // tasks share, so that handing them out costs no copies.
    bool DoGetSendBytes(std::vector<SharedBytes>& bytes, bool not_ready = false);
    void DoConfirmRequest(uint32_t seq, uint32_t pri_seq);
    void DoSetCanSend();

   private:
    friend class PendingQueue;
    explicit Locked(PendingQueue& queue) : queue_(queue), lock_(queue.mutex_) {}
    // Lets go of the confirmed commands, and keeps their room for the next confirmation on this
    // thread.
    void ForgetConfirmed();

    PendingQueue& queue_;
    std::unique_lock<std::mutex> lock_;
    std::vector<SequencedLane::Entry> confirmed_;
  };

  // `uuid` names the queue in the log, and `proto_ver` is the peer's.
  PendingQueue(std::string uuid, int proto_ver);
  ~PendingQueue();

  // The class of a command that is to be confirmed by a peer of version `proto_ver`.
  static Priority PriorityFor(Cmd cmd, int proto_ver);

  void set_logger(std::shared_ptr<zemba::logger::Logger> logger) { logger_ = std::move(logger); }
  const std::shared_ptr<zemba::logger::Logger>& logger() const { return logger_; }

  [[nodiscard]] Locked Lock() { return Locked(*this); }

  // Writes its number into `cmd` and queues its bytes. A kStream push blocks while two streams
  // wait. Returns false when the queue is stopped or the command cannot be serialised; then no
  // number is used up and `callback` never runs.
  bool PushToSendQueue(CmdData& cmd, Priority priority, Callback callback = {});
  // The same, but queues a copy of `cmd` that the consumer serialises just before writing it.
  bool PushToSendQueueRaw(CmdData& cmd, Priority priority, Callback callback = {});

  // Appends what may be written now; the tasks already in `tasks` count toward the window.
  // With `wait`, an empty queue is given 5 ms to get work. `not_ready` holds back normal commands.
  // Returns whether anything was queued, even if none of it could be handed out.
  bool GetSendTasks(SendBatch& tasks, bool wait, bool not_ready);

  // Releases the priority commands up to `pri_seq` or, when that is 0, the normal ones up to `seq`.
  void ConfirmRequest(uint32_t seq, uint32_t pri_seq);

  // Called for a new link: every unconfirmed command is handed out again.
  void SetCanSend();

  // Lets `revise` change the package and the callback of each command that waits for confirmation,
  // priority ones first, under the lock. It must leave the number alone, and not call the queue.
  // A task already handed out keeps the package it had.
  void ReviseUnconfirmed(const std::function<void(SequencedLane::Entry&)>& revise);

  // What the queue keeps until the peer confirms it, as SendTask::KeptBytes counts it. Any thread
  // may ask.
  size_t kept_bytes() const { return kept_bytes_.load(std::memory_order_relaxed); }
  // Adds what the queue keeps, now and for as long as it keeps it, to `total`, which the queues of
  // one owner share.
  void CountKeptBytesIn(std::shared_ptr<std::atomic<size_t>> total);

  // Stops the queue for good, and fails the unconfirmed commands with `error`: first normal, then
  // priority. -4 says that the peer left; -48 that this side's mode ended, though the peer stayed.
  void Clear(KelvoError error = kErrorConnectionClosed);

 private:
  bool Push(CmdData& cmd, Priority priority, Callback callback, bool defer_serialize);
  bool PushStream(const CmdData& cmd, bool defer_serialize);

  // Takes the lock only around numbering and keeping, not around serialising.
  bool PushSequenced(CmdData& cmd, bool priority, Callback callback, bool defer_serialize);
  // Writes the number of the command's class into it.
  static void Number(CmdData& cmd, bool priority, uint32_t number);

  // The lock is held for these.
  SequencedLane& lane(bool priority) { return priority ? priority_ : normal_; }
  // These queue a task that was made from `cmd`, and wake a waiting consumer. The sequenced one
  // must have been numbered `lane(priority).assigned() + 1`.
  bool KeepUnsequenced(SendTask task);
  bool KeepSequenced(const CmdData& cmd, bool priority, SendTask task, Callback callback);
  bool empty() const;
  // `Batch` is a SendBatch or a vector of SharedBytes.
  template <class Batch>
  bool TakeBatch(Batch& batch, bool not_ready);
  template <class Batch>
  void TakePriority(Batch& batch);
  template <class Batch>
  void TakeNormal(Batch& batch, size_t unconfirmed);
  // These move what they release to the end of `released`.
  void ConfirmPriority(uint32_t pri_seq, std::vector<SequencedLane::Entry>& released);
  void ConfirmNormal(uint32_t seq, std::vector<SequencedLane::Entry>& released);
  void Release(SequencedLane& lane, uint32_t number, std::vector<SequencedLane::Entry>& released);
  // Brings `kept_bytes_` and the shared total up to what the lanes keep. The lock is held.
  void NoteKeptBytes();

  // Shared with each confirmation's completions, which must not depend on the queue.
  const std::shared_ptr<const std::string> uuid_;
  const int proto_ver_;
  std::shared_ptr<zemba::logger::Logger> logger_;

  std::mutex mutex_;
  std::condition_variable has_work_;
  std::condition_variable has_stream_room_;
  bool stopped_ = false;
  SendBatch unsequenced_;
  SequencedLane priority_;
  SequencedLane normal_;
  SendBatch streams_;
  // Written under the lock, read without it.
  std::atomic<size_t> kept_bytes_{0};
  std::shared_ptr<std::atomic<size_t>> total_kept_bytes_;
};

}  // namespace kelvo::core
