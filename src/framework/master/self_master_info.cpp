#include "framework/master/self_master_info.h"

#include <utility>

#include "common/json_utils.h"
#include "kelvo/config.pb.h"

namespace kelvo::core {
namespace {

// Appends the member that a servant's AirPlay relay reads. False when `info` is no JSON object.
bool InsertAirplayInfo(std::string& info, const LanConfig& lan, const std::string& ips,
                       const LoggerPtr& logger) {
  rapidjson::Document document;
  if (!JsonUtils::Parse(info, document) || !document.IsObject()) {
    KELVO_LOG(logger, kLogInfo, "master_info parse json failed, err={}, json={}",
              document.GetParseError(), info);
    return false;
  }
  auto& allocator = document.GetAllocator();
  rapidjson::Value airplay(rapidjson::kObjectType);
  airplay.AddMember("port", static_cast<int32_t>(lan.airplay_port()), allocator);
  JsonUtils::AddMember(airplay, "hwaddr", lan.airplay_hwaddr(), allocator);
  JsonUtils::AddMember(airplay, "addrs", ips, allocator);
  document.AddMember("airplay_info", airplay, allocator);
  info = JsonUtils::ToString(document);
  return true;
}

}  // namespace

void SelfMasterInfo::set_uuid(const std::string& master_id) {
  std::lock_guard lock(mutex_);
  record_.set_uuid(master_id);
}

void SelfMasterInfo::SetTexts(const std::string& code, const std::string& info) {
  std::lock_guard lock(mutex_);
  record_.set_master_code(code);
  record_.set_master_info(info);
}

void SelfMasterInfo::AddAddress(const IpAddress& address) {
  std::lock_guard lock(mutex_);
  record_.set_self(true);
  record_.AddIpAddress(address);
}

void SelfMasterInfo::RemoveAddress(const IpAddress& address) {
  std::lock_guard lock(mutex_);
  record_.RemoveIpAddress(address);
}

void SelfMasterInfo::Clear() {
  std::lock_guard lock(mutex_);
  record_.Clear();
}

MasterInfoInternal SelfMasterInfo::stored() const {
  std::lock_guard lock(mutex_);
  return record_;
}

MasterInfoInternal SelfMasterInfo::Published(const LanConfig& lan, const LoggerPtr& logger) {
  MasterInfoInternal published = stored();
  if (!lan.airplay_relay_enable()) return published;
  std::string info = published.master_info();
  if (!InsertAirplayInfo(info, lan, published.ReadableIpAddrs(), logger)) return published;
  published.set_master_info(info);

  std::lock_guard lock(mutex_);
  if (std::exchange(airplay_logged_info_, info) != info) {
    KELVO_LOG(logger, kLogInfo, "Enable AirPlay mDNS relay, master_info = {}", info);
  }
  return published;
}

}  // namespace kelvo::core
