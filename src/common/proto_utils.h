#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/header.h"

namespace google::protobuf {
class MessageLite;
}

// Use these rather than ParseFromString and SerializeAsString, which write to the host's standard
// error, or abort, over a missing required field.
namespace kelvo::core {

// False when `bytes` are malformed or a required field is missing. The fields that could be read
// stay in `message`.
bool ParseMessage(std::string_view bytes, google::protobuf::MessageLite& message);

// The longest message that the master decodes for itself from a package's msg. None that it reads
// is larger than a connect request, whose info is bounded, while decoding millions of tiny fields
// in a large one would hold the master up far longer than a text of the same size.
inline constexpr size_t kMaxPeerMessageBytes = 2 * kMaxInfoBytes;

// ParseMessage for a message of a peer's: false for one longer than kMaxPeerMessageBytes.
bool ParsePeerMessage(std::string_view bytes, google::protobuf::MessageLite& message);

// Writes the fields that are set, whether or not the required ones are among them.
std::string SerializeMessage(const google::protobuf::MessageLite& message);

}  // namespace kelvo::core
