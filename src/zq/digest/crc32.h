#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvo::core {

// The CRC-32 of IEEE 802.3, for STUN's FINGERPRINT. Start with `crc` 0 and pass each result on.
uint32_t crypto_crc32_generate(const void* data, size_t length, uint32_t crc);

}  // namespace kelvo::core
