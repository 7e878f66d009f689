#include "common/port_range.h"

#include <algorithm>

#include "common/utils.h"

namespace kelvo::core {
namespace {

int ClampToPort(uint64_t value) { return static_cast<int>(std::min<uint64_t>(value, UINT16_MAX)); }

}  // namespace

uint32_t PortRange::attempts() const {
  const int ports_in_range = ClampToPort(uint64_t{base} + span) - ClampToPort(base) + 1;
  return std::min(span, static_cast<uint32_t>(ports_in_range));
}

uint16_t PortRange::Draw() const {
  return static_cast<uint16_t>(
      Utils::GetRandomInteger(ClampToPort(base), ClampToPort(uint64_t{base} + span)));
}

}  // namespace kelvo::core
