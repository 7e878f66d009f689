#include "kelvo/global_state.h"

#include <string_view>
#include <utility>

#include "common/socket_utils.h"
#include "kelvo/config_manager.h"
#include "kelvo/zemba/logger.h"

namespace kelvo::core {
namespace {

// "239.A.B.C" gives "239.B.C.", to which a group's number is appended.
std::string GroupBase(const std::string& multicast_ip) {
  constexpr std::string_view kPrefix = "239.";
  constexpr char kDefaultBase[] = "239.1.2.";
  const size_t prefix = multicast_ip.find(kPrefix);
  if (prefix == std::string::npos) return kDefaultBase;
  const size_t dot = multicast_ip.find('.', prefix + kPrefix.size());
  if (dot == std::string::npos) return kDefaultBase;
  return std::string(kPrefix) + multicast_ip.substr(dot + 1) + ".";
}

// Hands out the entries of one plan. They are numbered through all kinds of traffic.
class PlanBuilder {
 public:
  PlanBuilder(const MulticastConfig& config, const LoggerPtr& logger)
      : config_(config), logger_(logger), base_(GroupBase(config.multicast_ip())) {}

  // An invalid entry is not counted, so every later call ends at it as well. The configuration may
  // come from a master, and its counts can't be trusted to fit.
  void Add(const char* kind, uint16_t count, GlobalState::AddressPlan& plan) {
    for (; count > 0; --count, ++index_) {
      const std::string ip = base_ + std::to_string(index_ + 1);
      const int64_t unicast_port = int64_t{config_.unicast_port_base()} + 1 + 2 * index_;
      if (!SocketUtils::ParseIpv4(ip) || unicast_port > UINT16_MAX ||
          config_.multicast_port() > UINT16_MAX) {
        return;
      }
      const std::string entry = ip + ":" + std::to_string(config_.multicast_port());
      plan.multicast_ips.insert(entry);
      plan.unicast_ports.insert(static_cast<int32_t>(unicast_port));
      KELVO_LOG(logger_, kLogDetail, "GlobalState init multicast ip[{}] {}, add {} unicast port {}",
                index_, entry, kind, unicast_port);
    }
  }

 private:
  const MulticastConfig& config_;
  const LoggerPtr& logger_;
  const std::string base_;
  int index_ = 0;
};

}  // namespace

void GlobalState::init(std::weak_ptr<ConfigManager> config,
                       std::weak_ptr<zemba::logger::Logger> logger) {
  {
    const std::lock_guard lock(mutex_);
    config_ = config;
    logger_ = std::move(logger);
  }
  // Not ResetMulticastAddrs, as another context may be starting too.
  AddPlanOf(config.lock());
}

void GlobalState::ResetMulticastAddrs() {
  std::unique_lock lock(mutex_);
  const std::shared_ptr<ConfigManager> config = config_.lock();
  lock.unlock();
  AddPlanOf(config);
}

void GlobalState::AddPlanOf(const std::shared_ptr<ConfigManager>& config) {
  if (!config) return;
  // Copied before locking, because a module may call a getter while it holds the configuration.
  const MulticastConfig multicast = config->remote().multicast_config();
  const std::lock_guard lock(mutex_);
  const LoggerPtr logger = logger_.lock();
  KELVO_LOG(logger, kLogInfo, "GlobalState Reset multicast addrs");
  PlanBuilder builder(multicast, logger);
  builder.Add("data", static_cast<uint16_t>(multicast.data_group_count()), data_);
  builder.Add("file", static_cast<uint16_t>(multicast.file_group_count()), file_);
  builder.Add("stream", static_cast<uint16_t>(multicast.stream_group_count()), stream_);
}

GlobalState::AddressPlan GlobalState::data_plan() const {
  const std::lock_guard lock(mutex_);
  return data_;
}

GlobalState::AddressPlan GlobalState::file_plan() const {
  const std::lock_guard lock(mutex_);
  return file_;
}

GlobalState::AddressPlan GlobalState::stream_plan() const {
  const std::lock_guard lock(mutex_);
  return stream_;
}

bool GlobalState::is_light_congestion() const {
  const std::lock_guard lock(mutex_);
  return light_congestion_;
}

bool GlobalState::is_heavy_congestion() const {
  const std::lock_guard lock(mutex_);
  return heavy_congestion_;
}

void GlobalState::is_light_congestion(bool on) {
  const std::lock_guard lock(mutex_);
  if (std::exchange(light_congestion_, on) == on) return;
  KELVO_LOG(logger_.lock(), kLogInfo, "GlobalState set m_is_light_congestion = {}", on);
}

void GlobalState::is_heavy_congestion(bool on) {
  const std::lock_guard lock(mutex_);
  if (std::exchange(heavy_congestion_, on) == on) return;
  KELVO_LOG(logger_.lock(), kLogInfo, "GlobalState set m_is_heavy_congestion = {}", on);
}

}  // namespace kelvo::core
