#pragma once

#include <algorithm>
#include <chrono>

#include "common/rudp/packet.h"

namespace kelvo::core::rudp {

// The options of a socket that can be set.
struct Settings {
  size_t mss = kMaxDatagramSize;
  size_t datagram_room = 0;
  size_t rate_limit = 0;  // bytes a second; 0 means none
  std::chrono::seconds dead_peer_time{30};
  uint32_t max_burst = 0;  // datagrams; 0 means the default
  bool high_speed = false;

  // The most stream bytes in a datagram.
  size_t segment_size() const {
    const size_t fitting = kMaxDatagramSize - datagram_room - kHeaders;
    return std::min(mss, fitting) / kChunkAlignment * kChunkAlignment;
  }
  size_t datagram_size() const { return segment_size() + kHeaders; }

  bool operator==(const Settings&) const = default;

 private:
  static constexpr size_t kHeaders = kPacketHeaderSize + kDataChunkHeaderSize;
};

}  // namespace kelvo::core::rudp
