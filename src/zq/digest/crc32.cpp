#include "zq/digest/crc32.h"

#include <array>
#include <span>

namespace kelvo::core {
namespace {

constexpr uint32_t kReflectedPolynomial = 0xEDB88320;

constexpr auto kRemainders = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < table.size(); ++byte) {
    uint32_t rest = byte;
    for (int bit = 0; bit < 8; ++bit) rest = (rest >> 1) ^ (rest & 1 ? kReflectedPolynomial : 0);
    table[byte] = rest;
  }
  return table;
}();

}  // namespace

uint32_t crypto_crc32_generate(const void* data, size_t length, uint32_t crc) {
  crc = ~crc;
  for (const uint8_t byte : std::span(static_cast<const uint8_t*>(data), length)) {
    crc = kRemainders[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

}  // namespace kelvo::core
