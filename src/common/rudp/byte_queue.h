#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace kelvo::core::rudp {

using Bytes = std::span<const uint8_t>;

// A first-in, first-out queue whose bytes lie in one piece. Not synchronised.
class ByteQueue {
 public:
  size_t size() const { return storage_.size() - head_; }
  bool empty() const { return size() == 0; }

  void Append(Bytes bytes) { storage_.insert(storage_.end(), bytes.begin(), bytes.end()); }

  // Up to `limit` of the oldest bytes, valid until the queue changes.
  Bytes Front(size_t limit) const { return {storage_.data() + head_, std::min(limit, size())}; }

  void Drop(size_t count) {
    head_ += count;
    // Moving the rest only when more than that has gone keeps the cost of a byte constant.
    if (head_ < size()) return;
    storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }

 private:
  std::vector<uint8_t> storage_;
  size_t head_ = 0;
};

}  // namespace kelvo::core::rudp
