#include "networking/net_turn/service_json.h"

#include "common/json_utils.h"

namespace kelvo::core {

std::string ServiceRequestBody(const HttpFields& members) {
  rapidjson::Document body(rapidjson::kObjectType);
  for (const auto& [name, text] : members) JsonUtils::AddMember(body, name.c_str(), text.c_str());
  return JsonUtils::ToString(body);
}

std::optional<int> FindInt(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* value = JsonUtils::FindMember(object, name);
  if (value == nullptr || !value->IsInt()) return std::nullopt;
  return value->GetInt();
}

std::optional<std::string> FindString(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* value = JsonUtils::FindMember(object, name);
  if (value == nullptr || !value->IsString()) return std::nullopt;
  return std::string(value->GetString(), value->GetStringLength());
}

const rapidjson::Value* FindArray(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* value = JsonUtils::FindMember(object, name);
  return value != nullptr && value->IsArray() ? value : nullptr;
}

}  // namespace kelvo::core
