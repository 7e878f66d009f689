#pragma once

#include <string>

#include "kelvo/network_types.h"

namespace kelvo::core {

// Where a connector goes: the master itself, or a relay that leads to it.
struct LinkTarget {
  KelvoChannelType channel = kChannelTcp;
  std::string ip{};
  int port = 0;
  // These two matter for a relay only.
  std::string turn_id{};
  bool tls = false;
};

}  // namespace kelvo::core
