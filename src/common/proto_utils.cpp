#include "common/proto_utils.h"

#include <google/protobuf/message_lite.h>

#include <climits>

namespace kelvo::core {

bool ParseMessage(std::string_view bytes, google::protobuf::MessageLite& message) {
  if (bytes.empty()) {
    message.Clear();
    return message.IsInitialized();
  }
  return bytes.size() <= INT_MAX &&
         message.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size())) &&
         message.IsInitialized();
}

bool ParsePeerMessage(std::string_view bytes, google::protobuf::MessageLite& message) {
  return bytes.size() <= kMaxPeerMessageBytes && ParseMessage(bytes, message);
}

std::string SerializeMessage(const google::protobuf::MessageLite& message) {
  return message.SerializePartialAsString();
}

}  // namespace kelvo::core
