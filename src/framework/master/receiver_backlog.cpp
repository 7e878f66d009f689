#include "framework/master/receiver_backlog.h"

#include <algorithm>

namespace kelvo::core {

ReceiverBacklog::Room ReceiverBacklog::RoomFor(size_t kept, size_t bytes) {
  if (kept + bytes > kMaxPerReceiver) {
    MarkDue();
    return Room::kNoneForReceiver;
  }
  if (total() + bytes > kMaxForAll) {
    refused_for_all_.store(true, std::memory_order_relaxed);
    MarkDue();
    return Room::kNoneForAll;
  }
  return Room::kEnough;
}

void ReceiverBacklog::NoteHighest() { highest_ = std::max(highest_, total()); }

bool ReceiverBacklog::ShouldReturnFreeHeap() {
  NoteHighest();
  const size_t kept = total();
  if (highest_ - kept < kReturnAfterReleasing) return false;
  highest_ = kept;
  return true;
}

bool ReceiverBacklog::TakeDue() {
  // Asked for each package, so the mark is only read unless it is set.
  if (due_.load(std::memory_order_relaxed) && due_.exchange(false, std::memory_order_relaxed)) {
    return true;
  }
  return total() > kMaxForAll;
}

}  // namespace kelvo::core
