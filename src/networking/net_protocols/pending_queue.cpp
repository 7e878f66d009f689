#include "networking/net_protocols/pending_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <optional>
#include <utility>

#include "common/utils.h"
#include "kelvo/zemba/logger.h"
#include "networking/net_protocols/completions.h"

namespace kelvo::core {
namespace {

constexpr std::chrono::milliseconds kWorkWait{5};
constexpr std::chrono::milliseconds kStreamRoomWait{20};

// Null when the command could never be written.
std::optional<SendTask> MakeTask(const CmdData& cmd, bool defer_serialize) {
  if (defer_serialize) {
    if (!cmd.FitsInPackage()) return std::nullopt;
    return SendTask{.cmd = std::make_shared<CmdData>(cmd)};
  }
  std::string package = cmd.Serialize();
  if (package.empty()) return std::nullopt;
  return SendTask{.data = std::make_shared<const std::string>(std::move(package))};
}

// Room for tasks in a batch, made before the lock is taken: waiting for the allocator under it
// would hold up every pusher. Each thread has its own, since batches are filled under the lock of
// any queue.
SendBatch& SpareTasks() {
  thread_local SendBatch spare;
  return spare;
}
constexpr size_t kSpareTasks = 4 * PendingQueue::kWindow;

void MakeRoomForTasks() {
  for (SendBatch& spare = SpareTasks(); spare.size() < kSpareTasks;) spare.emplace_back();
}

// Hands a task to a batch of whole tasks.
void Append(SendBatch& tasks, const SendTask& task) {
  SendBatch& spare = SpareTasks();
  if (spare.empty()) return tasks.push_back(task);
  tasks.splice(tasks.end(), spare, spare.begin());
  tasks.back() = task;
}
void Append(SendBatch& tasks, SendBatch& from) { tasks.splice(tasks.end(), from); }

// Hands a task's bytes to a batch of bytes. One whose serialising was put off is serialised now.
void Append(std::vector<SharedBytes>& bytes, const SendTask& task) {
  if (task.data || !task.cmd) {
    if (task.data) bytes.push_back(task.data);
    return;
  }
  SendTask serialised = task;
  serialised.Serialize();
  if (serialised.data) bytes.push_back(std::move(serialised.data));
}
void Append(std::vector<SharedBytes>& bytes, SendBatch& from) {
  for (const SendTask& task : from) Append(bytes, task);
  from.clear();
}

// Confirmed commands pass through here on their way out of a queue, so that confirming needs no
// new room. Each thread has its own, since the callbacks run after the queue's lock is released.
std::vector<SequencedLane::Entry>& SpareEntries() {
  thread_local std::vector<SequencedLane::Entry> spare;
  return spare;
}
// More than a few windows' worth is let go, so that a rare large confirmation keeps no memory.
constexpr size_t kMaxSpareEntries = 4 * PendingQueue::kWindow;

// Counts one wait of a blocked stream push, over all queues, and picks the few to be logged.
bool IsLoggedStreamWait() {
  constexpr unsigned kWaitsPerLine = 50;
  static std::atomic<unsigned> count{0};
  return count++ % kWaitsPerLine == 0;
}

}  // namespace

PendingQueue::Locked::~Locked() {
  if (confirmed_.empty()) return;
  const bool calls =
      std::ranges::any_of(confirmed_, [](const auto& entry) { return entry.callback != nullptr; });
  if (!calls && !(queue_.logger_ && queue_.logger_->Passes(kLogDetail))) {
    // Nothing to call and nothing to tell: the commands are only let go, outside the lock.
    lock_.unlock();
    ForgetConfirmed();
    return;
  }
  const Completions completions(queue_.logger_, queue_.uuid_);
  lock_.unlock();
  completions.Confirm(confirmed_);
  ForgetConfirmed();
}

void PendingQueue::Locked::ForgetConfirmed() {
  confirmed_.clear();
  std::vector<SequencedLane::Entry>& spare = SpareEntries();
  // A callback may have confirmed on another queue meanwhile and left its own room there.
  if (confirmed_.capacity() <= kMaxSpareEntries && confirmed_.capacity() > spare.capacity()) {
    spare.swap(confirmed_);
  }
}

bool PendingQueue::Locked::DoPushToSendQueue(CmdData& cmd, Priority priority, Callback&& callback,
                                             bool defer_serialize) {
  if (queue_.stopped_) return false;
  if (priority == kUnsequenced) {
    auto task = MakeTask(cmd, defer_serialize);
    return task && queue_.KeepUnsequenced(std::move(*task));
  }
  SequencedLane& lane = queue_.lane(priority == kPriority);
  if (lane.exhausted()) return false;
  queue_.Number(cmd, priority == kPriority, lane.assigned() + 1);
  auto task = MakeTask(cmd, defer_serialize);
  return task &&
         queue_.KeepSequenced(cmd, priority == kPriority, std::move(*task), std::move(callback));
}

bool PendingQueue::Locked::DoGetSendTasks(SendBatch& tasks, bool not_ready) {
  return queue_.TakeBatch(tasks, not_ready);
}

bool PendingQueue::Locked::DoGetSendBytes(std::vector<SharedBytes>& bytes, bool not_ready) {
  return queue_.TakeBatch(bytes, not_ready);
}

void PendingQueue::Locked::DoConfirmRequest(uint32_t seq, uint32_t pri_seq) {
  if (seq == 0 && pri_seq == 0) return;
  if (confirmed_.capacity() == 0) confirmed_.swap(SpareEntries());
  if (pri_seq != 0) {
    queue_.ConfirmPriority(pri_seq, confirmed_);
  } else {
    queue_.ConfirmNormal(seq, confirmed_);
  }
}

void PendingQueue::Locked::DoSetCanSend() {
  KELVO_LOG(queue_.logger_, kLogDetail,
            "Queue SetCanSend, uuid = {}, send_seq_ = {} confirmed_seq = {} pri_send_seq_ = {} "
            "pri_confirmed_seq_ = {}",
            *queue_.uuid_, queue_.normal_.sent(), queue_.normal_.confirmed(),
            queue_.priority_.sent(), queue_.priority_.confirmed());
  queue_.priority_.Rewind();
  queue_.normal_.Rewind();
}

PendingQueue::PendingQueue(std::string uuid, int proto_ver)
    : uuid_(std::make_shared<const std::string>(std::move(uuid))), proto_ver_(proto_ver) {}

PendingQueue::~PendingQueue() {
  if (total_kept_bytes_) *total_kept_bytes_ -= kept_bytes_;
  KELVO_LOG(logger_, kLogDetail, "{} queue destructed, last confirm seq = {}", *uuid_,
            normal_.confirmed());
  KELVO_LOG(logger_, kLogDetail, "{} queue destructed, last pri_confirmed_seq_ = {}", *uuid_,
            priority_.confirmed());
}

PendingQueue::Priority PendingQueue::PriorityFor(Cmd cmd, int proto_ver) {
  return cmd != Cmd::kBulkData && Utils::IsSupportPriPendingQueue(proto_ver) ? kPriority : kNormal;
}

bool PendingQueue::PushToSendQueue(CmdData& cmd, Priority priority, Callback callback) {
  return Push(cmd, priority, std::move(callback), /*defer_serialize=*/false);
}

bool PendingQueue::PushToSendQueueRaw(CmdData& cmd, Priority priority, Callback callback) {
  return Push(cmd, priority, std::move(callback), /*defer_serialize=*/true);
}

bool PendingQueue::GetSendTasks(SendBatch& tasks, bool wait, bool not_ready) {
  MakeRoomForTasks();
  std::unique_lock lock(mutex_);
  if (wait) has_work_.wait_for(lock, kWorkWait, [this] { return stopped_ || !empty(); });
  return TakeBatch(tasks, not_ready);
}

void PendingQueue::ConfirmRequest(uint32_t seq, uint32_t pri_seq) {
  Lock().DoConfirmRequest(seq, pri_seq);
}

void PendingQueue::SetCanSend() { Lock().DoSetCanSend(); }

void PendingQueue::ReviseUnconfirmed(const std::function<void(SequencedLane::Entry&)>& revise) {
  std::lock_guard lock(mutex_);
  priority_.ForEach(revise);
  normal_.ForEach(revise);
  NoteKeptBytes();
}

void PendingQueue::CountKeptBytesIn(std::shared_ptr<std::atomic<size_t>> total) {
  std::lock_guard lock(mutex_);
  if (total_kept_bytes_) *total_kept_bytes_ -= kept_bytes_;
  total_kept_bytes_ = std::move(total);
  if (total_kept_bytes_) *total_kept_bytes_ += kept_bytes_;
}

void PendingQueue::NoteKeptBytes() {
  const size_t kept = priority_.kept_bytes() + normal_.kept_bytes();
  // Only this thread writes it now, as the lock is held.
  const size_t before = kept_bytes_.load(std::memory_order_relaxed);
  if (kept == before) return;
  kept_bytes_.store(kept, std::memory_order_relaxed);
  // Unsigned arithmetic wraps both ways alike, so the total comes out right.
  if (total_kept_bytes_) total_kept_bytes_->fetch_add(kept - before, std::memory_order_relaxed);
}

void PendingQueue::Clear(KelvoError error) {
  const Completions completions(logger_, uuid_);
  std::unique_lock lock(mutex_);
  stopped_ = true;
  KELVO_LOG(logger_, kLogDetail, "Queue cleared,  uuid = {}, last confirm seq = {}", *uuid_,
            normal_.confirmed());
  const auto normal = normal_.Abandon();
  const auto priority = priority_.Abandon();
  NoteKeptBytes();
  has_work_.notify_all();
  has_stream_room_.notify_all();
  lock.unlock();

  completions.Fail(normal, "seq", error);
  completions.Fail(priority, "pri_seq", error);
}

bool PendingQueue::Push(CmdData& cmd, Priority priority, Callback callback, bool defer_serialize) {
  if (priority == kStream) return PushStream(cmd, defer_serialize);
  if (priority == kUnsequenced) {
    auto task = MakeTask(cmd, defer_serialize);
    if (!task) return false;
    std::lock_guard lock(mutex_);
    return KeepUnsequenced(std::move(*task));
  }
  return PushSequenced(cmd, priority == kPriority, std::move(callback), defer_serialize);
}

bool PendingQueue::PushStream(const CmdData& cmd, bool defer_serialize) {
  auto task = MakeTask(cmd, defer_serialize);
  if (!task) return false;

  std::unique_lock lock(mutex_);
  const auto may_go_on = [this] { return stopped_ || streams_.size() < kMaxWaitingStreams; };
  while (!may_go_on()) {
    if (IsLoggedStreamWait()) KELVO_LOG(logger_, kLogInfo, "streaming congestion");
    has_stream_room_.wait_for(lock, kStreamRoomWait, may_go_on);
  }
  if (stopped_) return false;
  streams_.push_back(std::move(*task));
  has_work_.notify_all();
  return true;
}

bool PendingQueue::PushSequenced(CmdData& cmd, bool priority, Callback callback,
                                 bool defer_serialize) {
  uint32_t number = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || lane(priority).exhausted()) return false;
    number = lane(priority).assigned() + 1;
  }
  // Serialising enciphers, which takes long enough to hold up the network thread if it were done
  // under the lock. The number is only borrowed meanwhile: a pusher that came first takes it, and
  // then this command is numbered and serialised again under the lock.
  Number(cmd, priority, number);
  auto task = MakeTask(cmd, defer_serialize);
  if (!task) return false;
  Locked locked = Lock();
  if (stopped_) return false;
  if (lane(priority).assigned() + 1 != number) {
    return locked.DoPushToSendQueue(cmd, priority ? kPriority : kNormal, std::move(callback),
                                    defer_serialize);
  }
  return KeepSequenced(cmd, priority, std::move(*task), std::move(callback));
}

void PendingQueue::Number(CmdData& cmd, bool priority, uint32_t number) {
  if (priority) {
    cmd.body().set_pri_seq(number);
  } else {
    cmd.header().set_seq(number);
  }
}

bool PendingQueue::KeepUnsequenced(SendTask task) {
  if (stopped_) return false;
  unsequenced_.push_back(std::move(task));
  has_work_.notify_all();
  return true;
}

bool PendingQueue::KeepSequenced(const CmdData& cmd, bool priority, SendTask task,
                                 Callback callback) {
  SequencedLane& kept_in = lane(priority);
  task.seq = cmd.header().seq();
  task.one_shot = false;
  KELVO_LOG(logger_, kLogDetail, "Sendcmd with callback, uuid = {}, cmd = {}, sid = {}, {} = {}",
            *uuid_, cmd.header().cmd(), cmd.body().sid(), priority ? "pri_seq" : "seq",
            kept_in.assigned() + 1);
  kept_in.Push(std::move(task), std::move(callback));
  NoteKeptBytes();
  has_work_.notify_all();
  return true;
}

bool PendingQueue::empty() const {
  return unsequenced_.empty() && priority_.empty() && normal_.empty() && streams_.empty();
}

template <class Batch>
bool PendingQueue::TakeBatch(Batch& batch, bool not_ready) {
  if (stopped_ || empty()) return false;
  // What this batch hands out counts toward the window through the size of `batch`.
  const size_t unconfirmed = priority_.in_flight() + normal_.in_flight();

  Append(batch, unsequenced_);
  TakePriority(batch);
  if (batch.size() + unconfirmed >= kWindow) return true;

  if (!not_ready) TakeNormal(batch, unconfirmed);
  // Streams yield to a batch that is busy with commands.
  if (batch.size() <= 1 && !streams_.empty()) {
    Append(batch, streams_);
    has_stream_room_.notify_all();
  }
  return true;
}

template <class Batch>
void PendingQueue::TakePriority(Batch& batch) {
  while (priority_.HasUnsent()) {
    Append(batch, priority_.HandOut());
    KELVO_LOG(logger_, kLogInfo, "pri_send_seq_ = {}", priority_.sent());
  }
}

template <class Batch>
void PendingQueue::TakeNormal(Batch& batch, size_t unconfirmed) {
  while (normal_.HasUnsent()) {
    if (batch.size() + unconfirmed >= kWindow) {
      KELVO_LOG(logger_, kLogInfo,
                "GetSendTasks break in send_queue, uuid = {}, noConfirmCount = {}, "
                "sendtasks.size = {}, send_queue_.size={}",
                *uuid_, unconfirmed, batch.size(), normal_.size());
      return;
    }
    Append(batch, normal_.HandOut());
    KELVO_LOG(logger_, kLogDetail, "Enqueue , uuid = {}, seq = {}", *uuid_, normal_.sent());
  }
}

void PendingQueue::ConfirmPriority(uint32_t pri_seq, std::vector<SequencedLane::Entry>& released) {
  if (pri_seq <= priority_.confirmed()) {
    KELVO_LOG(logger_, kLogWarning,
              "Cmd confirmed error, uuid = {}, confirm_pri_seq = {} , pri_confirmed_seq_ = {}, "
              "pri_send_seq_ = {}",
              *uuid_, pri_seq, priority_.confirmed(), priority_.sent());
    return;
  }
  KELVO_LOG(logger_, kLogDetail, "Cmd confirmed by the other endpoint, uuid = {}, pri_seq = {}",
            *uuid_, pri_seq);
  Release(priority_, pri_seq, released);
}

void PendingQueue::ConfirmNormal(uint32_t seq, std::vector<SequencedLane::Entry>& released) {
  if (seq <= normal_.confirmed()) {
    if (Utils::IsSupportKelvoCore(proto_ver_)) {
      KELVO_LOG(logger_, kLogWarning,
                "Cmd confirmed error, uuid = {}, confirm_seq = {} , confirmed_seq_ = {},  "
                "send_seq_ = {}",
                *uuid_, seq, normal_.confirmed(), normal_.sent());
    }
    return;
  }
  KELVO_LOG(logger_, kLogDetail, "Cmd confirmed by the other endpoint, uuid = {}, seq = {}", *uuid_,
            seq);
  Release(normal_, seq, released);
}

void PendingQueue::Release(SequencedLane& lane, uint32_t number,
                           std::vector<SequencedLane::Entry>& released) {
  lane.Confirm(number, released);
  NoteKeptBytes();
  if (lane.confirmed() < number) {
    KELVO_LOG(logger_, kLogWarning, "Cmd confirmed failed , uuid = {}, seq = {}", *uuid_, number);
  }
}

}  // namespace kelvo::core
