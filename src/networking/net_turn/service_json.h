#pragma once

#include <string>

#include "networking/net_turn/http_client.h"

// What a master's and a servant's requests to the relay service have in common.
namespace kelvo::core {

// The service's first version keeps a master's stream relay under its id with this ending.
inline constexpr const char* kStreamTurnIdSuffix = "_STREAM";

// A compact JSON object of strings, each cut at its first NUL.
std::string ServiceRequestBody(const HttpFields& members);

}  // namespace kelvo::core
