#pragma once

#include <string>
#include <string_view>

namespace google::protobuf {
class Message;
}

namespace kelvo::core {

// A configuration message as JSON text that is fit for the log: the tokens are masked.
std::string pb2json(const google::protobuf::Message& message);

// Merges a JSON object whose keys are exactly the field names into `message`. On failure
// `message` may be half merged, and `error` says where the text is wrong without quoting a value.
bool json2pb(std::string_view json, google::protobuf::Message& message, std::string& error);

}  // namespace kelvo::core
