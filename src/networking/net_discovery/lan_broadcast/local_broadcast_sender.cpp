#include "networking/net_discovery/lan_broadcast/local_broadcast_sender.h"

#include "common/config_values.h"
#include "common/proto_utils.h"
#include "kelvo/config_manager.h"
#include "networking/net_discovery/lan_broadcast/broadcast_channel_info.h"
#include "networking/net_protocols/kelvo.pb.h"
#include "zemba/string_utils.h"
#include "zemba/uuid.h"

namespace kelvo::core {
namespace {

constexpr size_t kMaxMasterTextBytes = 1024;
constexpr std::chrono::seconds kSendPeriod{1};

// Names this process in its announcements. Never destroyed, as a master may run during exit.
const std::string& kUUID = *new std::string(sole::uuid4().str());

std::string ChannelKey(const std::string& ip, const std::string& port) { return ip + ":" + port; }

// The setting that switches each carrier on, in the order a turn uses them. Answers to queries go
// with the subnet broadcast, and the sweep with the relay to connected servants.
struct CarrierSwitch {
  Carrier carrier;
  bool (*enabled)(const LanConfig& lan);
};
constexpr CarrierSwitch kSwitches[] = {
    {Carrier::kSweep, [](const LanConfig& lan) { return lan.broadcast_relay_enable(); }},
    {Carrier::kBroadcast, [](const LanConfig& lan) { return lan.broadcast_enable(); }},
    {Carrier::kUnicast, [](const LanConfig& lan) { return lan.broadcast_enable(); }},
    {Carrier::kSsdp, [](const LanConfig& lan) { return lan.ssdp_enable(); }},
    {Carrier::kMulticast, [](const LanConfig& lan) { return lan.multicast_enable(); }},
};

void Send(const LoggerPtr& logger, BroadcastChannelInfo& channel, Carrier carrier,
          const BroadcastChannelInfo::Announcement& announcement) {
  // Only the multicast framing throws, for an announcement that no datagram holds. What another
  // carrier throws is no multicast failure, so it is not logged as one.
  if (carrier != Carrier::kMulticast) {
    channel.Send(carrier, announcement);
    return;
  }
  try {
    channel.Send(carrier, announcement);
  } catch (const NormException&) {
    KELVO_LOG(logger, kLogWarning, "Send multicast norm exception ");
  } catch (const std::exception& error) {
    KELVO_LOG(logger, kLogWarning, "Send multicast exception {}", error.what());
  } catch (...) {
    KELVO_LOG(logger, kLogWarning, "Send multicast unkown exception ");
  }
}

}  // namespace

// What all datagrams of one call to SendBroadCast share.
struct LocalBroadcastSender::Pass {
  const LanConfig& lan;
  const std::set<std::string>& query_sources;
  zemba::TimePoint now;
  BroadCastNotify announcement;
};

LocalBroadcastSender::LocalBroadcastSender(const ConfigManager& config,
                                           std::shared_ptr<IoPollerThreadInterface> poller,
                                           MasterHooks master)
    : config_(config), poller_(std::move(poller)), master_(std::move(master)) {}

LocalBroadcastSender::~LocalBroadcastSender() = default;

void LocalBroadcastSender::SetBroadCastPort(uint16_t port) {
  KELVO_LOG(logger_, kLogInfo, "Set broadcastport , port = {}", port);
  broadcast_port_ = std::to_string(port);
}

void LocalBroadcastSender::SetServerStart(bool started) {
  KELVO_LOG(logger_, kLogDetail, "Set server start , isserverstart = {}", started);
  server_start_ = started;
}

void LocalBroadcastSender::SetDeviceDiscovery(bool device_discovery) {
  KELVO_LOG(logger_, kLogInfo, "Set is device discovery, isfromdevicediscovery = {}",
            device_discovery);
  device_discovery_ = device_discovery;
}

bool LocalBroadcastSender::SetBroadcastMasterInfo(const std::string& code,
                                                  const std::string& info) {
  if (code.size() > kMaxMasterTextBytes || info.size() > kMaxMasterTextBytes) {
    KELVO_LOG(logger_, kLogWarning, "invalid broadcast masterinfo, codelen {}, infolen {}",
              code.size(), info.size());
    return false;
  }
  if (code == master_code_ && info == master_info_) return true;
  KELVO_LOG(logger_, kLogInfo, "Broadcast masterinfo, codelen {}, infolen {}", code.size(),
            info.size());
  master_code_ = code;
  master_info_ = info;
  return true;
}

bool LocalBroadcastSender::SetBroadCastContent(uint64_t session_id, const char* data, int length,
                                               uint32_t duration, uint32_t interval) {
  if (length < 1 || length > BroadcastContent::kMaxBytes) {
    KELVO_LOG(logger_, kLogInfo,
              "Set broadcontent failed, reason = invalid data len , session_id = {}, data_len = {}",
              session_id, length);
    return false;
  }
  content_.Set(session_id, std::string(data, length), std::chrono::seconds(duration),
               std::chrono::seconds(interval));
  KELVO_LOG(logger_, kLogInfo,
            "Set broadcontent , session_id = {}, data_len = {} , duration = {}, interval = {}",
            session_id, length, duration, interval);
  return true;
}

void LocalBroadcastSender::Cancel(uint64_t session_id) {
  if (!content_.Cancel(session_id)) return;
  KELVO_LOG(logger_, kLogInfo, "Cancel broadcontent , session_id = {}", session_id);
}

void LocalBroadcastSender::AddAddr(const std::string& ip, const std::string& mask,
                                   const std::string& port) {
  const std::string key = ChannelKey(ip, port);
  if (channels_.Contains(key)) {
    KELVO_LOG(logger_, kLogWarning, "Add duplicate addr , addr = {}", key);
    return;
  }
  const PortRange local_ports = LocalPortRange(config_.lan());
  channels_.ReplaceGet(key,
                       BroadcastChannelInfo::Options{logger_, poller_, ip, mask, port, local_ports},
                       broadcast_port_);
}

void LocalBroadcastSender::RemoveAddr(const std::string& ip, const std::string& port) {
  const std::string key = ChannelKey(ip, port);
  if (channels_.DoDelete(key)) KELVO_LOG(logger_, kLogInfo, "Remove addr , addr = {} ", key);
}

bool LocalBroadcastSender::SendBroadCast(const std::set<std::string>& query_sources,
                                         zemba::TimePoint now) {
  if (!pace_.Admit(now, kSendPeriod)) return false;
  const bool with_content = content_.TakeTurn(now);
  if (channels_.empty()) return true;
  const LanConfig lan = config_.lan();
  if (!lan.announce_enable()) return true;

  Pass pass = {lan, query_sources, now, NextAnnouncement(lan, with_content)};
  channels_.ForEach([&](const auto& channel) {
    if (!lan.extra_announce_ip().empty()) Announce(pass, *channel, lan.extra_announce_ip());
    Announce(pass, *channel, channel->ip());
  });
  return true;
}

void LocalBroadcastSender::SendQuerySignal() {
  channels_.ForEach([](const auto& channel) { channel->SendSSDPQuery(); });
}

void LocalBroadcastSender::ResetSocket() {
  channels_.ForEach([this](const auto& channel) {
    KELVO_LOG(logger_, kLogInfo, "Broadcastaddr, addr = {}:{} , reset socket", channel->ip(),
              channel->port());
    channel->ResetSocket();
  });
}

void LocalBroadcastSender::Clear() {
  channels_.ForEach([this](const auto& channel) {
    KELVO_LOG(logger_, kLogInfo, "Clear broadcastaddr, addr = {}:{} ", channel->ip(),
              channel->port());
  });
  channels_.Clear();
}

BroadCastNotify LocalBroadcastSender::NextAnnouncement(const LanConfig& lan, bool with_content) {
  BroadCastNotify announcement;
  announcement.set_master_uuid(master_.master_id ? master_.master_id() : "");
  announcement.set_seq(next_seq_++);
  announcement.set_sender_uuid(kUUID);
  announcement.set_master_code(master_code_);
  announcement.set_master_info(master_info_);
  announcement.set_is_server_start(server_start_);
  announcement.set_is_device_discovery(device_discovery_);
  announcement.set_is_short_connection(true);
  announcement.set_cmd_channel(lan.cmd_channel());
  if (with_content) {
    announcement.set_data(content_.data());
    announcement.set_session_id(content_.session_id());
  }
  return announcement;
}

void LocalBroadcastSender::Announce(Pass& pass, BroadcastChannelInfo& channel,
                                    const std::string& ip) {
  pass.announcement.set_ip(ip);
  pass.announcement.set_port(zemba::LexicalCast<uint32_t>(channel.port()));
  const std::string bytes = SerializeMessage(pass.announcement);

  std::set<std::string> reached;
  const bool relayed = pass.lan.broadcast_relay_enable() && master_.relay &&
                       master_.relay(pass.announcement, reached);
  const BroadcastChannelInfo::Announcement announcement = {.bytes = bytes,
                                                           .query_sources = pass.query_sources,
                                                           .reached = relayed ? &reached : nullptr,
                                                           .now = pass.now};
  for (const auto& [carrier, enabled] : kSwitches) {
    if (enabled(pass.lan)) Send(logger_, channel, carrier, announcement);
  }
}

}  // namespace kelvo::core
