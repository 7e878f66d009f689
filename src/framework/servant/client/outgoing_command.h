#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "common/commands.h"
#include "kelvo/errors.h"

namespace kelvo::core {

// A command or a piece of a stream on its way to the master.
struct OutgoingCommand {
  int64_t sid = 0;
  Cmd cmd{};
  OpType op = OpType::kRequest;
  std::set<std::string> targets{};
  std::string sender{};  // Left off the wire when empty.
  std::string data{};
  int module_id1 = 0;  // Both are left off the wire when 0.
  int module_id2 = 0;
};

// Called on the network thread once for each target, in the set's order: with 0 when the master has
// confirmed the command, or with the closed-connection error when the connection ends first.
using HopCallback = std::function<void(const char* target, KelvoError error)>;

}  // namespace kelvo::core
