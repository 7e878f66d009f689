#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace kelvo::core {

// Received bytes that have not been handed on yet, in one piece. Its size follows what has really
// arrived, never what a peer merely announces.
class ReadBuffer {
 public:
  static constexpr size_t kInitialCapacity = 24'576;

  // Room for the next read, never empty. `awaited` is the size, counted from `data()`, that the
  // reader is waiting for; it must exceed `size()`.
  std::span<char> Prepare(size_t awaited);
  // `count` bytes were read into that room.
  void Commit(size_t count);
  // The first `count` bytes were handed on.
  void Consume(size_t count);

  const char* data() const { return storage_.get() + begin_; }
  size_t size() const { return end_ - begin_; }

 private:
  // A link that fills the buffer with every read gets up to this much, to need fewer reads.
  static constexpr size_t kBusyCapacity = 256 * 1024;
  // A package that outgrows the buffer is copied at each step, so the steps are few.
  static constexpr size_t kGrowth = 8;
  // More than this is given back once the large packages are over.
  static constexpr size_t kRetainedCapacity = 4 * 1024 * 1024;

  size_t ChooseCapacity(size_t awaited) const;

  std::unique_ptr<char[]> storage_;
  size_t capacity_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t last_consumed_ = 0;
};

}  // namespace kelvo::core
