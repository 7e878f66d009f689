#pragma once

#include <cstdint>
#include <span>

namespace kelvo::core::ft {

// The connection as the protocol sees it, so that the protocol also runs without a network.
class ByteStream {
 public:
  static constexpr int kEnded = -1;

  virtual ~ByteStream() = default;

  // Both wait a short while, and return how many bytes they moved, perhaps 0, or kEnded.
  virtual int Read(std::span<char> buffer) = 0;
  virtual int Write(std::span<const char> bytes) = 0;

  // Whether the owner has asked for the end.
  virtual bool stopped() const = 0;
  // Whether nothing more can pass, as when the peer has gone. Needs no read to tell.
  virtual bool ended() const = 0;
  // In bytes a second.
  virtual uint32_t receive_rate() const = 0;
};

}  // namespace kelvo::core::ft
