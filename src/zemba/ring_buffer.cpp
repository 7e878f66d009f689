#include "zemba/ring_buffer.h"

#include <algorithm>

#include "zemba/large_buffer.h"

namespace zemba {

RingBuffer::RingBuffer(int capacity) { Grow(std::max(capacity, 1)); }

void RingBuffer::Push(const char* data, int length) {
  std::lock_guard lock(mutex_);
  DoPush(data, length);
  filled_.notify_all();
}

void RingBuffer::DoPush(const char* data, int length) {
  if (length < 1) return;
  const size_t count = length;
  if (size_ + count > capacity_) Grow(std::max(size_ + count, 2 * capacity_));
  const size_t end = (begin_ + size_) % capacity_;
  const size_t before_wrap = std::min(count, capacity_ - end);
  std::copy_n(data, before_wrap, bytes_.get() + end);
  std::copy_n(data + before_wrap, count - before_wrap, bytes_.get());
  size_ += count;
}

int RingBuffer::Get(char* out, int length) {
  if (length < 1) return length;
  std::lock_guard lock(mutex_);
  const size_t count = std::min<size_t>(length, size_);
  if (out != nullptr) CopyOldest(out, count);
  size_ -= count;
  begin_ = size_ == 0 ? 0 : (begin_ + count) % capacity_;
  return static_cast<int>(count);
}

bool RingBuffer::Wait(int ms) {
  std::unique_lock lock(mutex_);
  return filled_.wait_until(lock, Condition::GetTs(ms), [this] { return size_ > 0; });
}

int RingBuffer::size() const {
  std::lock_guard lock(mutex_);
  return GetContentSize();
}

void RingBuffer::Clear() {
  std::lock_guard lock(mutex_);
  begin_ = size_ = 0;
}

void RingBuffer::ExpendSize(int extra) {
  if (extra > 0) Grow(capacity_ + extra);
}

void RingBuffer::Grow(size_t capacity) {
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  PreferHugePages(grown.get(), capacity);
  CopyOldest(grown.get(), size_);
  bytes_ = std::move(grown);
  capacity_ = capacity;
  begin_ = 0;
}

void RingBuffer::CopyOldest(char* out, size_t count) const {
  const size_t before_wrap = std::min(count, capacity_ - begin_);
  std::copy_n(bytes_.get() + begin_, before_wrap, out);
  std::copy_n(bytes_.get(), count - before_wrap, out + before_wrap);
}

}  // namespace zemba
