#pragma once

#include <cstdint>
#include <type_traits>

namespace kelvo::core {

// The ports from `base` to `base + span`, from which sockets pick at random so that several
// programs can share a host. A plain value.
struct PortRange {
  uint32_t base = 0;
  uint32_t span = 0;

  // A random port of the range, never above 65535.
  uint16_t Draw() const;

  // Calls `open(port)` with a fresh draw up to `span` times, and returns its first result that
  // tests true. Returns an empty result when there is none.
  template <typename Open>
  std::invoke_result_t<Open&, uint16_t> TryPorts(Open open) const {
    for (uint32_t attempt = 0; attempt < attempts(); ++attempt) {
      if (auto opened = open(Draw())) return opened;
    }
    return {};
  }

  // How many draws are worth making: `span`, but no more than the range holds ports, so that a
  // range cut short by the last port is not searched over and over.
  uint32_t attempts() const;

  // Whether `base + span` lies past the last port, which leaves fewer ports than configured.
  bool ReachesPastLastPort() const { return uint64_t{base} + span > UINT16_MAX; }
};

}  // namespace kelvo::core
