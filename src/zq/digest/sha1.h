// SHA-1 (FIPS 180-1) and its HMAC (RFC 2104), for STUN's MESSAGE-INTEGRITY.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zq/digest/block_feeder.h"

namespace kelvo::core {

inline constexpr size_t kSha1Size = 20;

struct zq_sha1_context {
  std::array<uint32_t, 5> chain{};
  BlockFeeder feeder;
};

void zq_sha1_init(zq_sha1_context* context);
void zq_sha1_update(zq_sha1_context* context, const void* data, size_t length);
// Also clears the context.
void zq_sha1_final(zq_sha1_context* context, uint8_t out[kSha1Size]);
void SHA1_Transform(zq_sha1_context* context, const uint8_t block[kDigestBlockSize]);

struct zq_hmac_sha1_context {
  zq_sha1_context hash;
  std::array<uint8_t, kDigestBlockSize> outer_pad{};
};

void zq_hmac_sha1_init(zq_hmac_sha1_context* context, const void* key, size_t key_length);
void zq_hmac_sha1_update(zq_hmac_sha1_context* context, const void* data, uint32_t length);
void zq_hmac_sha1_final(zq_hmac_sha1_context* context, uint8_t out[kSha1Size]);

// In one call: the message first, the key second.
void zq_hmac_sha1(const void* data, size_t length, const void* key, size_t key_length,
                  uint8_t out[kSha1Size]);

}  // namespace kelvo::core
