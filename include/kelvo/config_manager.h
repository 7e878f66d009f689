#pragma once

#include "kelvo/cxx17.h"

#include <memory>
#include <mutex>
#include <string>

#include "kelvo/config.pb.h"
#include "kelvo/export.h"

namespace zemba::logger {
class Logger;
}

namespace kelvo::core {

// The live configuration of one master or servant. Usable from any thread: one lock, re-entrant
// for its owner, guards everything.
//
//   const uint32_t port = config.lan().teacher_port();       // read from a copy
//   config.Lock()->mutable_wan_config()->set_wan_id("room");  // write under the lock
class KELVO_API ConfigManager {
 public:
  // The live configuration, locked for as long as this object exists. References into it must
  // not outlive it.
  class Locked {
   public:
    Config& operator*() const { return *config_; }
    Config* operator->() const { return config_; }

   private:
    friend class ConfigManager;
    Locked(std::recursive_mutex& mutex, Config& config) : lock_(mutex), config_(&config) {}

    std::unique_lock<std::recursive_mutex> lock_;
    Config* config_;
  };

  ConfigManager();
  ~ConfigManager();

  void set_logger(std::shared_ptr<zemba::logger::Logger> logger);

  // Merges the file $KELVO_CONFIG_FILE, or else kelvo/config.json in the XDG configuration
  // folder. Returns false, having changed nothing, when the file is missing or bad.
  bool LoadConfigFromFile();
  // Overrides the values that `json` names. Returns false, having changed nothing, when the text
  // is malformed or has an unknown key or an unfit value; the log says where, but never what.
  bool MergeConfigFromStr(const std::string& json);

  // Copies of the current values. What was never set reads as its default.
  Config Snapshot() const;
  LanConfig lan() const;
  WanConfig wan() const;
  RemoteConfig remote() const;

  // The STUN server of the configured region as "host:port", or "" when there is none.
  std::string GetRegionNatStunServerAddr() const;

  [[nodiscard]] Locked Lock() { return {mutex_, config_}; }

  // Lock() for callers that cannot hold an object: the pointer is valid until the one Unlock()
  // that must follow on the same thread.
  Config* GetConfigWithLock();
  void Unlock();

 private:
  mutable std::recursive_mutex mutex_;
  Config config_;
  std::shared_ptr<zemba::logger::Logger> logger_;
};

}  // namespace kelvo::core
