// MD5 (RFC 1321), for TURN's long-term key and for naming resumable files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zq/digest/block_feeder.h"

namespace kelvo::core {

inline constexpr size_t kMd5Size = 16;

struct md5_state {
  std::array<uint32_t, 4> chain{};
  BlockFeeder feeder;
};

void md5_init(md5_state* state);
// A length below 1 appends nothing.
void md5_append(md5_state* state, const void* data, int length);
void md5_finish(md5_state* state, uint8_t out[kMd5Size]);
void md5_process(md5_state* state, const uint8_t block[kDigestBlockSize]);

// All of the above in one call. Returns 0.
int crypto_md5_generate(uint8_t out[kMd5Size], const void* data, size_t length);

}  // namespace kelvo::core
