#include "zq/digest/sha1.h"

#include <functional>

namespace kelvo::core {
namespace {

constexpr size_t kSteps = 80;
constexpr size_t kStepsPerRound = 20;
constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5C;

std::array<uint32_t, kSteps> Schedule(const uint8_t* block) {
  std::array<uint32_t, kSteps> w{};
  for (size_t i = 0; i < kSteps; ++i) {
    w[i] = i < kDigestBlockSize / 4 ? LoadBig<uint32_t>(block + 4 * i)
                                    : std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  }
  return w;
}

// The round's function of b, c and d, plus the round's constant.
uint32_t Mix(size_t step, uint32_t b, uint32_t c, uint32_t d) {
  switch (step / kStepsPerRound) {
    case 0:
      return ((b & c) | (~b & d)) + 0x5A827999;
    case 1:
      return (b ^ c ^ d) + 0x6ED9EBA1;
    case 2:
      return ((b & c) | (b & d) | (c & d)) + 0x8F1BBCDC;
    default:
      return (b ^ c ^ d) + 0xCA62C1D6;
  }
}

}  // namespace

void zq_sha1_init(zq_sha1_context* context) {
  *context = {{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}, {}};
}

void SHA1_Transform(zq_sha1_context* context, const uint8_t block[kDigestBlockSize]) {
  const auto schedule = Schedule(block);
  std::array<uint32_t, 5> words = context->chain;
  for (size_t step = 0; step < kSteps; ++step) {
    const auto [a, b, c, d, e] = words;
    words = {std::rotl(a, 5) + Mix(step, b, c, d) + e + schedule[step], a, std::rotl(b, 30), c, d};
  }
  std::ranges::transform(context->chain, words, context->chain.begin(), std::plus{});
}

void zq_sha1_update(zq_sha1_context* context, const void* data, size_t length) {
  context->feeder.Feed(data, length, std::bind_front(SHA1_Transform, context));
}

void zq_sha1_final(zq_sha1_context* context, uint8_t out[kSha1Size]) {
  context->feeder.Finish(std::endian::big, std::bind_front(SHA1_Transform, context));
  for (size_t i = 0; i < context->chain.size(); ++i) StoreBig(context->chain[i], out + 4 * i);
  *context = {};
}

void zq_hmac_sha1_init(zq_hmac_sha1_context* context, const void* key, size_t key_length) {
  std::array<uint8_t, kDigestBlockSize> pad{};
  if (key_length > pad.size()) {
    zq_sha1_init(&context->hash);
    zq_sha1_update(&context->hash, key, key_length);
    zq_sha1_final(&context->hash, pad.data());
  } else {
    std::copy_n(static_cast<const uint8_t*>(key), key_length, pad.data());
  }
  context->outer_pad = pad;
  for (uint8_t& byte : context->outer_pad) byte ^= kOuterPad;
  for (uint8_t& byte : pad) byte ^= kInnerPad;
  zq_sha1_init(&context->hash);
  zq_sha1_update(&context->hash, pad.data(), pad.size());
}

void zq_hmac_sha1_update(zq_hmac_sha1_context* context, const void* data, uint32_t length) {
  zq_sha1_update(&context->hash, data, length);
}

void zq_hmac_sha1_final(zq_hmac_sha1_context* context, uint8_t out[kSha1Size]) {
  uint8_t inner[kSha1Size];
  zq_sha1_final(&context->hash, inner);
  zq_sha1_init(&context->hash);
  zq_sha1_update(&context->hash, context->outer_pad.data(), context->outer_pad.size());
  zq_sha1_update(&context->hash, inner, sizeof inner);
  zq_sha1_final(&context->hash, out);
}

void zq_hmac_sha1(const void* data, size_t length, const void* key, size_t key_length,
                  uint8_t out[kSha1Size]) {
  zq_hmac_sha1_context context;
  zq_hmac_sha1_init(&context, key, key_length);
  zq_sha1_update(&context.hash, data, length);
  zq_hmac_sha1_final(&context, out);
}

}  // namespace kelvo::core
