/*
 * Converts unsigned integers to and from big-endian bytes by shifts, so the host's byte order
 * plays no part.
 */
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace kelvo::core {

// Big-endian numbers at any alignment.
template <std::unsigned_integral T>
T LoadBig(const uint8_t* bytes) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value << 8 | bytes[i]);
  return value;
}

template <std::unsigned_integral T>
void StoreBig(T value, uint8_t* bytes) {
  for (size_t i = 0; i < sizeof(T); ++i) {
    // For the uint16_t 0x1234 the shifts are 8 and 0, which store 0x12, then 0x34.
    bytes[i] = static_cast<uint8_t>(value >> 8 * (sizeof(T) - 1 - i));
  }
}

}  // namespace kelvo::core
