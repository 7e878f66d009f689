#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "zemba/condition.h"

namespace zemba {

// A queue of bytes between threads, guarded by `mutex_`. It doubles when a write does not fit, so
// bounding it is the writer's job.
class RingBuffer {
 public:
  explicit RingBuffer(int capacity);

  // Appends the bytes and wakes the readers.
  void Push(const char* data, int length);
  // Moves up to `length` of the oldest bytes to `out` and returns how many. A `length` below 1 is
  // returned as it is.
  int Get(char* out, int length);
  // Like Get, but discards the bytes.
  int Skip(int length) { return Get(nullptr, length); }
  // Whether there are bytes, after waiting up to `ms` for some.
  bool Wait(int ms);
  int size() const;
  void Clear();

  // These take no lock: they are for a buffer that one thread has to itself.
  void DoPush(const char* data, int length);
  int GetContentSize() const { return static_cast<int>(size_); }
  int GetFreeSize() const { return static_cast<int>(capacity_ - size_); }
  // Adds `extra` bytes to the capacity.
  void ExpendSize(int extra);

 private:
  void Grow(size_t capacity);
  void CopyOldest(char* out, size_t count) const;

  mutable std::mutex mutex_;
  Condition filled_;
  std::unique_ptr<char[]> bytes_;
  size_t capacity_ = 0;
  size_t begin_ = 0;
  size_t size_ = 0;
};

}  // namespace zemba
