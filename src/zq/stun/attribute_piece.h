#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace kelvo::core::stun {

// Allocates an attribute that holds `value`, padded with zeros to a multiple of four bytes, and
// stores it in `entry`. Null when memory runs out or the value is too long for its length field.
uint8_t* CreatePaddedAttribute(uint16_t type, const void* value, size_t length, iovec* entry);

}  // namespace kelvo::core::stun
