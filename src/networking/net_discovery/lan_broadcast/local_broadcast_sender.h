#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "kelvo/zemba/logger.h"
#include "networking/net_discovery/lan_broadcast/broadcast_content.h"
#include "zemba/mapper.h"

namespace kelvo::core {

class BroadCastNotify;
class BroadcastChannelInfo;
class ConfigManager;
class IoPollerThreadInterface;
class LanConfig;

// The sending half of LAN discovery: a master announces itself with it, and a servant asks masters
// to. Used only on the thread of its owner's run loop.
class LocalBroadcastSender {
 public:
  // What only a master supplies.
  struct MasterHooks {
    std::function<std::string()> master_id;
    // Passes an announcement on to the connected servants and adds their addresses to `reached`.
    // False while the master has no network.
    std::function<bool(const BroadCastNotify&, std::set<std::string>& reached)> relay;
  };

  LocalBroadcastSender(const ConfigManager& config, std::shared_ptr<IoPollerThreadInterface> poller,
                       MasterHooks master = {});
  ~LocalBroadcastSender();

  void set_logger(const LoggerPtr& logger) { logger_ = logger; }

  // Open sockets keep the former port until ResetSocket.
  void SetBroadCastPort(uint16_t port);
  void SetServerStart(bool started);
  void SetDeviceDiscovery(bool device_discovery);
  // False, changing nothing, when either text is too long.
  bool SetBroadcastMasterInfo(const std::string& code, const std::string& info);
  // Lets `data` ride along every `interval` seconds for `duration` seconds. False, changing
  // nothing, when it is empty or too long.
  bool SetBroadCastContent(uint64_t session_id, const char* data, int length, uint32_t duration,
                           uint32_t interval);
  void Cancel(uint64_t session_id);

  // The local addresses to send from, each with the port that is announced with it.
  void AddAddr(const std::string& ip, const std::string& mask, const std::string& port);
  void RemoveAddr(const std::string& ip, const std::string& port);

  // Announces on every address and carrier, and directly to `query_sources`. False, sending
  // nothing, when called twice within a second.
  bool SendBroadCast(const std::set<std::string>& query_sources,
                     zemba::TimePoint now = zemba::Clock::now());
  void SendQuerySignal();

  void ResetSocket();
  void Clear();

 private:
  struct Pass;

  BroadCastNotify NextAnnouncement(const LanConfig& lan, bool with_content);
  void Announce(Pass& pass, BroadcastChannelInfo& channel, const std::string& ip);

  const ConfigManager& config_;
  const std::shared_ptr<IoPollerThreadInterface> poller_;
  const MasterHooks master_;
  LoggerPtr logger_;

  std::string broadcast_port_;
  bool server_start_ = false;
  bool device_discovery_ = false;
  std::string master_code_;
  std::string master_info_;
  BroadcastContent content_;
  uint32_t next_seq_ = 0;
  Pace pace_;
  zemba::Mapper<std::string, BroadcastChannelInfo> channels_{"broadcastchannels"};
};

}  // namespace kelvo::core
