#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace kelvo::core {

// What a command's package carries beside its text and the ids of its sender and targets.
struct CommandFrame {
  int64_t sid = 0;
  // Those of a module's command; 0 for the others.
  int first_module_id = 0;
  int second_module_id = 0;
};

// The longest text that one package, of a body of `body_limit` bytes at most, can carry as a
// command framed as `frame` from `sender` to `targets`. The number that a queue gives the command
// later counts at its largest, and the link as enciphered, so that a text of this length always
// fits.
size_t LargestCommandText(const CommandFrame& frame, const std::string& sender,
                          const std::set<std::string>& targets, size_t body_limit);

}  // namespace kelvo::core
