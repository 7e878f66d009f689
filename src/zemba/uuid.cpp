#include "zemba/uuid.h"

#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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
  // Not the random device, which a process that has run out of descriptors could not open.
  uuid drawn;
  if (getentropy(&drawn, sizeof drawn) != 0) {
    throw std::system_error(errno, std::generic_category(), "getentropy");
  }
  return {.high = (drawn.high & ~kVersionMask) | kVersionRandom,
          .low = (drawn.low & ~kVariantMask) | kVariantStandard};
}

}  // namespace sole
