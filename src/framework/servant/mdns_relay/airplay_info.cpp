#include "framework/servant/mdns_relay/airplay_info.h"

#include "common/json_utils.h"
#include "zemba/string_utils.h"

namespace kelvo::core {

using rapidjson::Value;

std::optional<AirplayInfo> ParseAirplayInfo(const std::string& master_info,
                                            const LoggerPtr& logger) {
  const auto has = [&](const Value& object, const char* name,
                       bool (Value::*is_right_type)() const) {
    const Value* member = JsonUtils::FindMember(object, name);
    if (member != nullptr && (member->*is_right_type)()) return true;
    KELVO_LOG(logger, kLogInfo, "AirplayMdnsRelay parse {} failed", name);
    return false;
  };

  rapidjson::Document panel;
  if (!JsonUtils::Parse(master_info, panel) || !panel.IsObject()) {
    KELVO_LOG(logger, kLogInfo, "AirplayMdnsRelay parse json failed");
    return std::nullopt;
  }
  if (!has(panel, "panelId", &Value::IsString) || !has(panel, "panelName", &Value::IsString) ||
      !has(panel, "airplay_info", &Value::IsObject)) {
    return std::nullopt;
  }
  const Value& receiver = *JsonUtils::FindMember(panel, "airplay_info");
  if (!has(receiver, "port", &Value::IsInt) || !has(receiver, "hwaddr", &Value::IsString) ||
      !has(receiver, "addrs", &Value::IsString)) {
    return std::nullopt;
  }
  return AirplayInfo{
      .panel_id = JsonUtils::GetStringMember(panel, "panelId"),
      .panel_name = JsonUtils::GetStringMember(panel, "panelName"),
      .hwaddr = JsonUtils::GetStringMember(receiver, "hwaddr"),
      .addresses = zemba::StringUtils::Split(JsonUtils::GetStringMember(receiver, "addrs"), ","),
      .port = static_cast<uint16_t>(JsonUtils::GetIntMember(receiver, "port")),
  };
}

}  // namespace kelvo::core
