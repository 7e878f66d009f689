#include "networking/net_protocols/sequenced_lane.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kelvo::core {

void SequencedLane::Push(SendTask task, std::function<void(KelvoError)> callback) {
  const size_t kept = task.KeptBytes();
  kept_bytes_ += kept;
  entries_.push_back({++assigned_, std::move(task), std::move(callback), kept});
}

const SendTask& SequencedLane::HandOut() {
  const Entry& next = entries_[in_flight()];
  sent_ = next.number;
  return next.task;
}

void SequencedLane::Confirm(uint32_t number, std::vector<Entry>& released) {
  if (number <= confirmed_) return;
  const size_t count = std::min<size_t>(number - confirmed_, entries_.size());
  confirmed_ += static_cast<uint32_t>(count);
  // After a rewind the peer may confirm what it got on the old link; that need not go out again.
  sent_ = std::max(sent_, confirmed_);
  TakeFirst(count, released);
}

std::vector<SequencedLane::Entry> SequencedLane::Abandon() {
  std::vector<Entry> abandoned;
  TakeFirst(entries_.size(), abandoned);
  return abandoned;
}

void SequencedLane::TakeFirst(size_t count, std::vector<Entry>& taken) {
  const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(count);
  for (auto entry = entries_.begin(); entry != end; ++entry) kept_bytes_ -= entry->kept_bytes;
  taken.insert(taken.end(), std::make_move_iterator(entries_.begin()),
               std::make_move_iterator(end));
  entries_.erase(entries_.begin(), end);
}

}  // namespace kelvo::core
