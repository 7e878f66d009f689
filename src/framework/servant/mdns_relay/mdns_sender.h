#pragma once

#include <string_view>

namespace kelvo::core {

enum class MdnsSendResult { kSent, kNothingSent, kNoSocket };

// Multicasts `message` from the first eight IPv4 addresses of this host that allow it; one send
// that succeeds is enough for kSent. The sockets last for this call alone, so that the next one
// finds the interfaces as they are then. Never blocks.
MdnsSendResult SendMdnsMessage(std::string_view message);

}  // namespace kelvo::core
