#pragma once

#include <string>
#include <string_view>

namespace google::protobuf {
class MessageLite;
}

// Use these rather than ParseFromString and SerializeAsString, which write to the host's standard
// error, or abort, over a missing required field.
namespace kelvo::core {

// False when `bytes` are malformed or a required field is missing. The fields that could be read
// stay in `message`.
bool ParseMessage(std::string_view bytes, google::protobuf::MessageLite& message);

// Writes the fields that are set, whether or not the required ones are among them.
std::string SerializeMessage(const google::protobuf::MessageLite& message);

}  // namespace kelvo::core
