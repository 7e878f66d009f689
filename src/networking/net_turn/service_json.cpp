#include "networking/net_turn/service_json.h"

#include "common/json_utils.h"

namespace kelvo::core {

std::string ServiceRequestBody(const HttpFields& members) {
  rapidjson::Document body(rapidjson::kObjectType);
  for (const auto& [name, text] : members) JsonUtils::AddMember(body, name.c_str(), text.c_str());
  return JsonUtils::ToString(body);
}

}  // namespace kelvo::core
