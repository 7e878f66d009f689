#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

namespace kelvo::core {

inline constexpr size_t kDigestBlockSize = 64;

// What MD5 and SHA-1 share: cuts a stream into blocks for `process`, and pads its end.
class BlockFeeder {
 public:
  template <typename Process>
  void Feed(const void* data, size_t length, Process process) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
      const size_t taken = std::min(length, kDigestBlockSize - filled());
      std::copy_n(bytes, taken, block_.data() + filled());
      bytes += taken;
      length -= taken;
      total_ += taken;
      if (filled() == 0) process(block_.data());
    }
  }

  // Feeds a one bit, zeros, and the stream's length in bits, which ends the last block.
  template <typename Process>
  void Finish(std::endian length_order, Process process) {
    constexpr uint8_t kOneBit = 0x80;
    constexpr uint8_t kZero = 0;
    std::array<uint8_t, sizeof total_> bits;
    StoreBig(total_ * 8, bits.data());
    if (length_order == std::endian::little) std::ranges::reverse(bits);

    Feed(&kOneBit, 1, process);
    while (filled() != kDigestBlockSize - bits.size()) Feed(&kZero, 1, process);
    Feed(bits.data(), bits.size(), process);
  }

 private:
  size_t filled() const { return total_ % kDigestBlockSize; }

  uint64_t total_ = 0;
  std::array<uint8_t, kDigestBlockSize> block_{};
};

}  // namespace kelvo::core
