#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace kelvo::core {

// The longest text that one package, of a body of `body_limit` bytes at most, can carry as a
// command of sid `sid` from `sender` to `targets`, beside their ids and numbers. The number that a
// queue gives the command later counts at its largest, and the link as enciphered, so that a text
// of this length always fits.
size_t LargestCommandText(int64_t sid, const std::string& sender,
                          const std::set<std::string>& targets, size_t body_limit);

}  // namespace kelvo::core
