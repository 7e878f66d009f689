#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>

#include "kelvo/zq_net.h"

namespace {

// The most that getentropy gives in one call.
constexpr size_t kEntropyChunk = 256;
constexpr size_t kMaxPrintedDigest = 127;

}  // namespace

int crypto_random_bytes_generate(uint8_t* out, size_t size) {
  if (!out && size > 0) return -1;
  for (size_t filled = 0; filled < size; filled += kEntropyChunk) {
    if (getentropy(out + filled, std::min(size - filled, kEntropyChunk)) != 0) return -1;
  }
  return 0;
}

int rand_bytes(uint8_t* out, size_t size) { return crypto_random_bytes_generate(out, size); }

void sys_convert_to_hex(const uint8_t* in, size_t size, char* out, size_t capacity) {
  if (!in || !out) return;
  constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < std::min(size, capacity / 2); ++i) {
    out[2 * i] = kDigits[in[i] >> 4];
    out[2 * i + 1] = kDigits[in[i] & 0xF];
  }
}

void crypto_digest_print(const uint8_t* in, size_t size) {
  if (!in || size > kMaxPrintedDigest) return;
  char text[2 * kMaxPrintedDigest + 1] = {};
  sys_convert_to_hex(in, size, text, sizeof text);
  std::fprintf(stderr, "%s\n", text);
}

int sys_is_big_endian() { return std::endian::native == std::endian::big; }

int sys_is_little_endian() { return std::endian::native == std::endian::little; }
