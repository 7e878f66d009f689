#include "zemba/uuid.h"

#include <fmt/core.h>

#include <random>

namespace sole {
namespace {

constexpr uint64_t kVersionMask = 0xF000;
constexpr uint64_t kVersionRandom = 0x4000;
constexpr uint64_t kVariantMask = uint64_t{0b11} << 62;
constexpr uint64_t kVariantStandard = uint64_t{0b10} << 62;

}  // namespace

std::string uuid::str() const {
  std::string text = fmt::format("{:016x}{:016x}", high, low);
  for (const size_t hyphen : {8, 13, 18, 23}) text.insert(hyphen, 1, '-');
  return text;
}

uuid uuid4() {
  // A device of its own for each call: a shared one is not safe between threads or at exit.
  std::random_device device("/dev/urandom");
  std::uniform_int_distribution<uint64_t> draw;
  return {.high = (draw(device) & ~kVersionMask) | kVersionRandom,
          .low = (draw(device) & ~kVariantMask) | kVariantStandard};
}

}  // namespace sole
