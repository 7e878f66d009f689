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

bool ReceiverBacklog::ShouldReturnFreeHeap(zemba::TimePoint now) {
  NoteHighest();
  const size_t kept = total();
  if (!return_at_ && highest_ - kept >= kReturnAfterReleasing) return_at_ = now + kReturnDelay;
  if (!return_at_ || now < *return_at_) return false;
  return_at_.reset();
  highest_ = kept;
  return true;
}

bool ReceiverBacklog::TakeDue() {
  return due_.exchange(false, std::memory_order_relaxed) || total() > kMaxForAll;
}

}  // namespace kelvo::core
