#include "zq/file_transfer/progress.h"

#include "zq/packet.h"

namespace kelvo::core::ft {

uint64_t AcknowledgedPosition(uint64_t sent, uint64_t written, uint64_t acknowledged,
                              uint64_t block_size) {
  // Packets other than blocks are acknowledged too, so the count may run ahead.
  uint64_t under_way = written - std::min(acknowledged, written);
  if (under_way > block_size) under_way -= kPacketHeaderSize * (under_way / block_size);
  return sent - std::min(under_way, sent);
}

}  // namespace kelvo::core::ft
