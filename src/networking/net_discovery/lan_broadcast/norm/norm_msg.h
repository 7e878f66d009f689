#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Multicast announcements borrow the message layout of NORM (RFC 5740), and nothing else of it:
// there is no session, no repair and no parity.
namespace kelvo::core {

// Reed-Solomon over GF(2^8), as RFC 5510 numbers and describes it.
inline constexpr uint16_t kNormFecId = 5;
inline constexpr uint16_t kNormMaxNumData = 4;
inline constexpr uint16_t kNormNumParity = 1;

class NormException : public std::length_error {
 public:
  using std::length_error::length_error;
};

// Reads just enough of a received message to find its payload.
class NormMsg {
 public:
  enum class Type : uint8_t { kInfo = 1, kData, kCmd, kNack, kAck, kReport };

  // False when `datagram` is no NORM message. It must outlive the use of `payload`.
  bool InitFromBuffer(std::string_view datagram);

  Type type() const { return type_; }
  std::string_view payload() const { return payload_; }

 private:
  Type type_{};
  std::string_view payload_;
};

// Numbers and frames the announcements of one sender. Used on that sender's thread only.
class NormFramer {
 public:
  // The two datagrams of one announcement, in the order they are sent.
  struct Frames {
    std::string info;
    std::string data;
  };

  NormFramer();

  // Throws NormException for an announcement that no datagram can hold.
  Frames Frame(std::string_view announcement);

 private:
  std::string NextHeader(NormMsg::Type type, size_t transfer_length);

  const uint32_t source_id_;
  uint16_t sequence_ = 1;
  uint16_t object_counter_ = 1;
};

}  // namespace kelvo::core
