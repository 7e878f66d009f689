#pragma once

#include <cstdint>
#include <string>

namespace sole {

struct uuid {
  uint64_t high = 0;
  uint64_t low = 0;

  // Lowercase hexadecimal in groups of 8, 4, 4, 4 and 12 digits.
  std::string str() const;
};

// A random (version 4) UUID from the system's random source. Any thread.
uuid uuid4();

}  // namespace sole
