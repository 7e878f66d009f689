/*
 * Unread bytes lie between `begin_` and `end_`. `Prepare` moves them to the front, which puts all
 * the free room behind them, and chooses the capacity anew each time.
 */
#include "networking/net_base/asio_tcp/read_buffer.h"

#include <algorithm>

#include "zemba/large_buffer.h"

namespace kelvo::core {

std::span<char> ReadBuffer::Prepare(size_t awaited) {
  const size_t capacity = ChooseCapacity(awaited);
  const size_t kept = size();
  if (capacity != capacity_) {
    auto storage = std::make_unique_for_overwrite<char[]>(capacity);
    zemba::PreferHugePages(storage.get(), capacity);
    std::copy_n(data(), kept, storage.get());
    storage_ = std::move(storage);
    capacity_ = capacity;
  } else if (begin_ > 0) {
    // The ranges may overlap; a forward copy is right because the target lies before the source.
    std::copy(data(), data() + kept, storage_.get());
  }
  begin_ = 0;
  end_ = kept;
  return {storage_.get() + end_, capacity_ - end_};
}

void ReadBuffer::Commit(size_t count) { end_ += count; }

void ReadBuffer::Consume(size_t count) {
  begin_ += count;
  last_consumed_ = count;
}

size_t ReadBuffer::ChooseCapacity(size_t awaited) const {
  if (capacity_ == 0) return kInitialCapacity;
  // With 1,000,000 awaited, a full buffer grows from 24,576 to 196,608, then to 1,000,000.
  if (size() == capacity_) return std::min(kGrowth * capacity_, std::max(awaited, kBusyCapacity));
  if (end_ == capacity_ && capacity_ < kBusyCapacity) return std::min(2 * capacity_, kBusyCapacity);
  const bool only_small_packages = std::max(awaited, last_consumed_) <= kInitialCapacity;
  // `awaited` exceeds `size()`, so the unread bytes fit the smaller buffer with room left.
  if (capacity_ > kRetainedCapacity && only_small_packages) return kInitialCapacity;
  return capacity_;
}

}  // namespace kelvo::core
