#include "kelvo/config_manager.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "common/config_json.h"
#include "kelvo/zemba/logger.h"

namespace kelvo::core {
namespace {

std::filesystem::path PathFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Empty when the environment names no place for the file.
std::filesystem::path ConfigFilePath() {
  constexpr const char* kFile = "kelvo/config.json";
  if (auto file = PathFromEnvironment("KELVO_CONFIG_FILE"); !file.empty()) return file;
  if (auto folder = PathFromEnvironment("XDG_CONFIG_HOME"); folder.is_absolute()) {
    return folder / kFile;
  }
  if (auto home = PathFromEnvironment("HOME"); !home.empty()) return home / ".config" / kFile;
  return {};
}

}  // namespace

ConfigManager::ConfigManager() = default;
ConfigManager::~ConfigManager() = default;

void ConfigManager::set_logger(LoggerPtr logger) {
  const std::lock_guard lock(mutex_);
  logger_ = std::move(logger);
}

bool ConfigManager::LoadConfigFromFile() {
  const std::filesystem::path path = ConfigFilePath();
  // Most hosts have no file, and need none.
  if (std::error_code error; path.empty() || !std::filesystem::exists(path, error)) {
    const std::lock_guard lock(mutex_);
    if (path.empty()) {
      KELVO_LOG(logger_, kLogInfo,
                "No configuration file, as $KELVO_CONFIG_FILE and $HOME are unset");
    } else {
      KELVO_LOG(logger_, kLogInfo, "No configuration file at {}", path.string());
    }
    return false;
  }
  const std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();

  const std::lock_guard lock(mutex_);
  KELVO_LOG(logger_, kLogInfo, "Loading the configuration file {}", path.string());
  return MergeConfigFromStr(text.str());
}

bool ConfigManager::MergeConfigFromStr(const std::string& json) {
  Config changes;
  std::string error;
  const bool understood = json2pb(json, changes, error);

  const std::lock_guard lock(mutex_);
  if (!understood) {
    KELVO_LOG(logger_, kLogError, "Configuration ignored, {}", error);
    return false;
  }
  config_.MergeFrom(changes);
  return true;
}

Config ConfigManager::Snapshot() const {
  const std::lock_guard lock(mutex_);
  return config_;
}

LanConfig ConfigManager::lan() const {
  const std::lock_guard lock(mutex_);
  return config_.lan_config();
}

WanConfig ConfigManager::wan() const {
  const std::lock_guard lock(mutex_);
  return config_.wan_config();
}

RemoteConfig ConfigManager::remote() const {
  const std::lock_guard lock(mutex_);
  return config_.remote_config();
}

std::string ConfigManager::GetRegionNatStunServerAddr() const {
  const WanConfig config = wan();
  const auto& by_region = config.region_nat_stun_server_addrs();
  const auto found = by_region.find(config.region());
  return found != by_region.end() ? found->second : config.nat_stun_server_addr();
}

Config* ConfigManager::GetConfigWithLock() {
  mutex_.lock();
  return &config_;
}

void ConfigManager::Unlock() { mutex_.unlock(); }

}  // namespace kelvo::core
