#include "zq/digest/md5.h"

#include <cmath>
#include <functional>

namespace kelvo::core {
namespace {

constexpr size_t kSteps = 64;
constexpr size_t kStepsPerRound = 16;
constexpr int kRotations[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

const std::array<uint32_t, kSteps>& SineTable() {
  static const auto table = [] {
    std::array<uint32_t, kSteps> sines{};
    for (size_t i = 0; i < kSteps; ++i) {
      sines[i] = static_cast<uint32_t>(std::abs(std::sin(static_cast<double>(i + 1))) * 0x1p32);
    }
    return sines;
  }();
  return table;
}

uint32_t Word(const uint8_t* block, size_t index) {
  const uint8_t* bytes = block + 4 * (index % kStepsPerRound);
  const uint8_t reversed[] = {bytes[3], bytes[2], bytes[1], bytes[0]};
  return LoadBig<uint32_t>(reversed);
}

// The round's function of b, c and d, plus the word of the block that this step takes.
uint32_t Mix(size_t step, uint32_t b, uint32_t c, uint32_t d, const uint8_t* block) {
  switch (step / kStepsPerRound) {
    case 0:
      return ((b & c) | (~b & d)) + Word(block, step);
    case 1:
      return ((b & d) | (c & ~d)) + Word(block, 5 * step + 1);
    case 2:
      return (b ^ c ^ d) + Word(block, 3 * step + 5);
    default:
      return (c ^ (b | ~d)) + Word(block, 7 * step);
  }
}

}  // namespace

void md5_init(md5_state* state) { *state = {{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476}, {}}; }

void md5_process(md5_state* state, const uint8_t block[kDigestBlockSize]) {
  std::array<uint32_t, 4> words = state->chain;
  for (size_t step = 0; step < kSteps; ++step) {
    const auto [a, b, c, d] = words;
    const uint32_t sum = a + Mix(step, b, c, d, block) + SineTable()[step];
    words = {d, b + std::rotl(sum, kRotations[step / kStepsPerRound][step % 4]), b, c};
  }
  std::ranges::transform(state->chain, words, state->chain.begin(), std::plus{});
}

void md5_append(md5_state* state, const void* data, int length) {
  if (length < 1) return;
  state->feeder.Feed(data, static_cast<size_t>(length), std::bind_front(md5_process, state));
}

void md5_finish(md5_state* state, uint8_t out[kMd5Size]) {
  state->feeder.Finish(std::endian::little, std::bind_front(md5_process, state));
  for (size_t i = 0; i < kMd5Size; ++i) {
    out[i] = static_cast<uint8_t>(state->chain[i / 4] >> 8 * (i % 4));
  }
}

int crypto_md5_generate(uint8_t out[kMd5Size], const void* data, size_t length) {
  md5_state state;
  md5_init(&state);
  state.feeder.Feed(data, length, std::bind_front(md5_process, &state));
  md5_finish(&state, out);
  return 0;
}

}  // namespace kelvo::core
