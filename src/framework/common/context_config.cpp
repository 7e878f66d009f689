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

ConfigText::ConfigText(std::string_view json) : json_(json) {
  Config changes;
  // A text that fails may be merged in part, so only a whole success is kept.
  if (json2pb(json, changes, error_)) changes_ = std::move(changes);
}

// With the place where the text is wrong, never with a value, which may be secret.
void ConfigText::LogIfIgnored(const LoggerPtr& logger) const {
  if (changes_) return;
  KELVO_LOG(logger, kLogError, "Configuration ignored, {}", error_);
}

ContextConfig::ContextConfig() : manager_(std::make_shared<ConfigManager>()) {}

void ContextConfig::Load(const LoggerPtr& logger) {
  // Held throughout, so that nobody reads a value of the file that the overlay overrides.
  const ConfigManager::Locked config = manager_->Lock();
  manager_->set_logger(logger);
  manager_->LoadConfigFromFile();
  KELVO_LOG(logger, kLogInfo, "\n\n{}Config{}\n{}\n{}Config{}\n", kLogSeperator, kLogSeperator,
            pb2json(*config), kLogSeperator, kLogSeperator);

  const std::lock_guard lock(mutex_);
  if (overlay_.ByteSizeLong() == 0) return;
  config->MergeFrom(overlay_);
  KELVO_LOG(logger, kLogInfo, "\n\n{}UserConfig{}\n{}\nret={}\n{}UserConfig{}\n", kLogSeperator,
            kLogSeperator, pb2json(overlay_), true, kLogSeperator, kLogSeperator);
}

void ContextConfig::Queue(const ConfigText& text, const LoggerPtr& logger) {
  KELVO_LOG(logger, kLogInfo, "AddConfig , config = {}", Masked(text.json()));
  if (text.changes() == nullptr) return;
  const std::lock_guard lock(mutex_);
  overlay_.MergeFrom(*text.changes());
}

void ContextConfig::MergeNow(const ConfigText& text, const LoggerPtr& logger) {
  KELVO_LOG(logger, kLogWarning, "AddConfig dynamically, config = {}", Masked(text.json()));
  const bool merged = text.changes() != nullptr;
  if (merged) manager_->Lock()->MergeFrom(*text.changes());
  KELVO_LOG(logger, kLogInfo, "\n\n{}UserConfig{}\n{}\nret={}\n{}UserConfig{}\n", kLogSeperator,
            kLogSeperator, Masked(text.json()), merged, kLogSeperator, kLogSeperator);
}

}  // namespace kelvo::core
