#pragma once

#include <rapidjson/fwd.h>

#include <optional>
#include <string>

#include "networking/net_turn/http_client.h"

// What the requests and the answers of the relay service have in common.
namespace kelvo::core {

// The service's first version keeps a master's stream relay under its id with this ending.
inline constexpr const char* kStreamTurnIdSuffix = "_STREAM";

// A compact JSON object of strings, each cut at its first NUL.
std::string ServiceRequestBody(const HttpFields& members);

// These give nothing, or null, when the member is missing or of another type.
std::optional<int> FindInt(const rapidjson::Value& object, const char* name);
std::optional<std::string> FindString(const rapidjson::Value& object, const char* name);
const rapidjson::Value* FindArray(const rapidjson::Value& object, const char* name);

}  // namespace kelvo::core
