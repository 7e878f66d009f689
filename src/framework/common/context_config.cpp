#include "framework/common/context_config.h"

#include <algorithm>
#include <string_view>

#include "common/config_json.h"
#include "common/json_utils.h"
#include "kelvo/config_manager.h"

namespace kelvo::core {
namespace {

// The keys of the secrets, the one to name first when a text holds both.
constexpr std::string_view kSecretKeys[] = {"entitlement_token", "jwt_token"};

bool HasKey(const rapidjson::Value& value, std::string_view key) {
  if (value.IsArray()) {
    return std::ranges::any_of(value.GetArray(),
                               [&](const auto& item) { return HasKey(item, key); });
  }
  if (!value.IsObject()) return false;
  return std::ranges::any_of(value.GetObject(), [&](const auto& member) {
    const std::string_view name(member.name.GetString(), member.name.GetStringLength());
    return name == key || HasKey(member.value, key);
  });
}

// A text that holds a token is logged as the name of that key alone. The parsed keys are searched
// too, because a key may be written with escapes.
std::string_view Masked(std::string_view json) {
  rapidjson::Document document;
  const bool parsed = JsonUtils::Parse(json, document);
  for (const std::string_view key : kSecretKeys) {
    if (json.find(key) != std::string_view::npos || (parsed && HasKey(document, key))) return key;
  }
  return json;
}

}  // namespace

ContextConfig::ContextConfig() : manager_(std::make_shared<ConfigManager>()) {}

void ContextConfig::Load(const LoggerPtr& logger) {
  // Held throughout, so that nobody reads a value of the file that a queued text overrides.
  const ConfigManager::Locked config = manager_->Lock();
  manager_->set_logger(logger);
  manager_->LoadConfigFromFile();
  KELVO_LOG(logger, kLogInfo, "\n\n{}Config{}\n{}\n{}Config{}\n", kLogSeperator, kLogSeperator,
            pb2json(*config), kLogSeperator, kLogSeperator);
  for (const std::string& json : Queued()) Merge(json, logger);
}

void ContextConfig::Queue(const std::string& json, const LoggerPtr& logger) {
  KELVO_LOG(logger, kLogInfo, "AddConfig , config = {}", Masked(json));
  const std::lock_guard lock(mutex_);
  queued_.push_back(json);
}

void ContextConfig::MergeNow(const std::string& json, const LoggerPtr& logger) {
  KELVO_LOG(logger, kLogWarning, "AddConfig dynamically, config = {}", Masked(json));
  Merge(json, logger);
}

void ContextConfig::Merge(const std::string& json, const LoggerPtr& logger) {
  const bool merged = manager_->MergeConfigFromStr(json);
  KELVO_LOG(logger, kLogInfo, "\n\n{}UserConfig{}\n{}\nret={}\n{}UserConfig{}\n", kLogSeperator,
            kLogSeperator, Masked(json), merged, kLogSeperator, kLogSeperator);
}

std::vector<std::string> ContextConfig::Queued() const {
  const std::lock_guard lock(mutex_);
  return queued_;
}

}  // namespace kelvo::core
