#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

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

 private:
  void Grow(size_t needed);
  void CopyOldest(char* out, size_t count) const;

  mutable std::mutex mutex_;
  std::condition_variable filled_;
  std::vector<char> bytes_;
  size_t begin_ = 0;
  size_t size_ = 0;
};

}  // namespace zemba
