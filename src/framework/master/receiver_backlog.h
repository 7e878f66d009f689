#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace kelvo::core {

// What the master keeps for its receivers until they acknowledge it: every numbered copy, notice
// and answer. A receiver that reads nothing, or acknowledges nothing, would otherwise make the
// master keep whatever others send it, or whatever it asks to be told, for as long as it stays.
//
// Any thread may count and ask; the counts are atomic. The network thread enforces the bounds.
class ReceiverBacklog {
 public:
  // More than the largest package, 106,954,752 bytes, with room beside it, so that a receiver that
  // is sent the largest command still takes others while it reads it. One that keeps more has
  // stopped taking what it is sent.
  static constexpr size_t kMaxPerReceiver = size_t{128} << 20;
  // Room for the largest package to two receivers at once, or for two receivers at their bound. A
  // room of some hundred servants that acknowledge as they read keeps a few MB, and one that a
  // 1 MiB command reaches as fast as it confirms keeps a few MiB.
  static constexpr size_t kMaxForAll = size_t{256} << 20;

  // The counter that every queue of the master adds what it keeps to.
  const std::shared_ptr<std::atomic<size_t>>& counter() const { return total_; }
  size_t total() const { return total_->load(std::memory_order_relaxed); }

  enum class Room { kEnough, kNoneForReceiver, kNoneForAll };
  // Whether a receiver that keeps `kept` may be given a copy of `bytes` more. When it may not,
  // the bounds are due to be enforced.
  Room RoomFor(size_t kept, size_t bytes);
  // After a receiver has passed its bound.
  void MarkDue() { due_.store(true, std::memory_order_relaxed); }

  // Whether the bounds are to be enforced now: after a mark, which counts once, or while all
  // together keep more than their bound.
  bool TakeDue();
  // Whether a copy was refused since the last call because all together would have kept too much.
  bool TakeRefusedForAll() { return refused_for_all_.exchange(false, std::memory_order_relaxed); }

  // The allocator keeps what is freed for the process, and much that the receivers kept was in
  // small pieces among others, so once they have let go of this much the master hands the free
  // heap back to the system.
  static constexpr size_t kReturnAfterReleasing = size_t{32} << 20;
  // Notes what all keep now, which may be more than at any pass, as before ending a receiver.
  void NoteHighest();
  // Whether the free heap is to be handed back now. Asked at every supervision pass.
  bool ShouldReturnFreeHeap();

 private:
  const std::shared_ptr<std::atomic<size_t>> total_ = std::make_shared<std::atomic<size_t>>(0);
  std::atomic<bool> due_{false};
  std::atomic<bool> refused_for_all_{false};
  // The most that all kept since the heap was last handed back. Of the "KelvoMasterNetwork" thread.
  size_t highest_ = 0;
};

}  // namespace kelvo::core
