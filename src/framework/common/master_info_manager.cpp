#include "framework/common/master_info_manager.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/json_utils.h"
#include "kelvo/errors.h"

namespace kelvo::core {
namespace {

using std::chrono::milliseconds;

bool HasPanelId(const MasterInfoInternal& master, const std::string& id) {
  rapidjson::Document info;
  if (!JsonUtils::Parse(master.master_info(), info)) return false;
  const rapidjson::Value* panel_id = JsonUtils::FindMember(info, "panelId");
  return panel_id != nullptr && panel_id->IsString() && *panel_id == id;
}

template <typename Matches>
const MasterInfoInternal* FindLast(const std::map<std::string, MasterInfoInternal>& masters,
                                   Matches matches) {
  const auto found = std::find_if(masters.rbegin(), masters.rend(),
                                  [&](const auto& entry) { return matches(entry.second); });
  return found == masters.rend() ? nullptr : &found->second;
}

// A master with both kinds of address keeps the type under which it was last heard of.
void DeriveTypeFromAddresses(MasterInfoInternal& master) {
  const int ability = master.channel_ability();
  if (ability == kKelvoAbilityLan) master.set_master_type(kKelvoMasterLan);
  if (ability == kKelvoAbilityWan) master.set_master_type(kKelvoMasterWan);
}

}  // namespace

MasterInfoManager::MasterInfoManager(std::function<std::string()> master_id,
                                     MillisecondClock wall_clock)
    : master_id_(std::move(master_id)), clock_(std::move(wall_clock)) {}

bool MasterInfoManager::Add(const MasterInfoInternal& info, bool self) {
  const std::lock_guard lock(mutex_);
  return DoAdd(info, self);
}

bool MasterInfoManager::Check() {
  const std::string exempt = master_id_();
  const std::lock_guard lock(mutex_);
  const milliseconds now = clock_();
  bool changed = false;
  for (auto& [uuid, master] : masters_) {
    // While no master is in use the id is empty, which must not keep a nameless master for ever.
    if (exempt.empty() || uuid != exempt) changed |= ExpireAddresses(master, now);
    DeriveTypeFromAddresses(master);
  }
  std::erase_if(masters_, [](const auto& entry) { return entry.second.ip_addresses().empty(); });
  return changed;
}

bool MasterInfoManager::Delete(const std::string& uuid) {
  const std::lock_guard lock(mutex_);
  const auto deleted = masters_.extract(uuid);
  if (deleted.empty()) {
    KELVO_LOG(logger_, kLogInfo, "MasterInfo not found,  uuid = {}", uuid);
    return false;
  }
  KELVO_LOG(logger_, kLogInfo, "MasterInfo deleted from other, addr = {}, uuid = {}",
            deleted.mapped().EncodeAddressToReadableString(), uuid);
  return true;
}

void MasterInfoManager::DeleteByWanId(const std::string& wanid) {
  const std::lock_guard lock(mutex_);
  const auto* found = FindLast(masters_, [&](const auto& known) { return known.wanid() == wanid; });
  if (found != nullptr && !found->uuid().empty()) masters_.erase(masters_.find(found->uuid()));
}

void MasterInfoManager::RemoveMastersByAddr(const std::string& ip) {
  const std::lock_guard lock(mutex_);
  std::erase_if(masters_, [&](const auto& entry) {
    if (!entry.second.ExistsIpAddress(ip)) return false;
    KELVO_LOG(logger_, kLogInfo, "RemoveMastersByAddr, ip = {}, id = {}", ip, entry.first);
    return true;
  });
}

void MasterInfoManager::Clear() {
  const std::lock_guard lock(mutex_);
  masters_.clear();
  latest_lan_.Clear();
  latest_wan_.Clear();
  KELVO_LOG(logger_, kLogInfo, "Masterinfo cleared, including cached");
}

bool MasterInfoManager::Get(const std::string& uuid, MasterInfoInternal& out) const {
  const std::lock_guard lock(mutex_);
  const auto found = masters_.find(uuid);
  if (found != masters_.end()) out = found->second;
  return found != masters_.end();
}

bool MasterInfoManager::FindByWanId(const std::string& wanid, MasterInfoInternal& out) const {
  const std::lock_guard lock(mutex_);
  const auto* found = FindLast(masters_, [&](const auto& known) {
    return known.wanid() == wanid || HasPanelId(known, wanid);
  });
  if (found != nullptr) out = *found;
  return found != nullptr;
}

int MasterInfoManager::GetChannelAbilityByWanId(const std::string& wanid) const {
  MasterInfoInternal master;
  const bool found = FindByWanId(wanid, master);
  KELVO_LOG(logger_, kLogInfo,
            "KelvoServantContext::ChannelAbility, turnid = {}, find_result = {}, ability = {}",
            wanid, found, master.channel_ability());
  return master.channel_ability();
}

void MasterInfoManager::MatchUUID(MasterInfoInternal& record) const {
  const std::lock_guard lock(mutex_);
  for (const auto& [uuid, master] : masters_) {
    if (master.SharesAddressWith(record)) record.set_uuid(uuid);
  }
}

void MasterInfoManager::MergeAddr(MasterInfoInternal& record) const {
  MasterInfoInternal known;
  Get(record.uuid(), known);
  for (const auto& address : known.ip_addresses()) record.AddIpAddress(address);
}

int64_t MasterInfoManager::MilliSecondsFromLastBroadCastReceived(
    const MasterInfoInternal& record) const {
  const std::lock_guard lock(mutex_);
  for (const auto& [uuid, master] : masters_) {
    if (master.SharesAddressWith(record)) return clock_().count() - master.timestamp();
  }
  return std::numeric_limits<int64_t>::max();
}

MasterInfoInternal MasterInfoManager::latest_lan_master_info() const {
  const std::lock_guard lock(mutex_);
  return latest_lan_;
}

MasterInfoInternal MasterInfoManager::latest_wan_master_info() const {
  const std::lock_guard lock(mutex_);
  return latest_wan_;
}

std::multimap<int64_t, KelvoMasterInfo> MasterInfoManager::GetAll() const {
  const std::lock_guard lock(mutex_);
  const int64_t now = clock_().count();
  std::multimap<int64_t, KelvoMasterInfo> all;
  for (const auto& [uuid, master] : masters_) {
    all.emplace(now - master.timestamp(), master.ToKelvoMasterInfo());
  }
  return all;
}

bool MasterInfoManager::Empty() const {
  const std::lock_guard lock(mutex_);
  return masters_.empty();
}

bool MasterInfoManager::IsWanEmpty() const {
  const std::lock_guard lock(mutex_);
  return std::ranges::none_of(
      masters_, [](const auto& entry) { return entry.second.master_type() == kKelvoMasterWan; });
}

void MasterInfoManager::Dump() const {
  const std::lock_guard lock(mutex_);
  for (const auto& [uuid, master] : masters_) {
    KELVO_LOG(logger_, kLogInfo,
              "Master, addr={}, code={}, info={},uuid={}, wanid={},stream_turn_id={}, "
              "stream_turn_ip={}, stream_turn_port={}",
              master.EncodeAddressToReadableString(), master.master_code(), master.master_info(),
              uuid, master.wanid(), master.stream_turn_id(), master.stream_turn_ip(),
              master.stream_turn_port());
  }
}

MasterInfoManager::EncodedList MasterInfoManager::GetAllMasterInfosEncoded() const {
  constexpr size_t kRoom = EncodedList::kMaxLength - std::string_view("[]").size();
  const std::lock_guard lock(mutex_);
  std::string elements;
  for (const auto& [uuid, master] : masters_) {
    if (master.self()) continue;
    const std::string element = (elements.empty() ? "" : ",") + master.EncodeToStringFull();
    if (elements.size() + element.size() <= kRoom) elements += element;
  }
  return EncodedList("[" + elements + "]");
}

int MasterInfoManager::PutEncodedMasterInfos(const char* text, int len) {
  if (text == nullptr || len < 0) return kErrorBadMasterList;
  // A host may count the terminator, or hand over its whole buffer. The parser would take any other
  // NUL for the end of the text and ignore what follows it.
  std::string_view json(text, len);
  json = json.substr(0, json.find_last_not_of('\0') + 1);
  rapidjson::Document list;
  if (json.find('\0') != std::string_view::npos || !JsonUtils::Parse(json, list) ||
      !list.IsArray()) {
    return kErrorBadMasterList;
  }
  const std::lock_guard lock(mutex_);
  for (const rapidjson::Value& element : list.GetArray()) {
    if (!element.IsObject()) continue;
    MasterInfoInternal record;
    if (!record.ParseFromEncodedStringFull(element)) {
      KELVO_LOG(logger_, kLogInfo, "ParseFromEncodedStringFull failed");
    }
    DoAdd(record, /*self=*/false);
  }
  return kErrorNone;
}

bool MasterInfoManager::DoAdd(const MasterInfoInternal& info, bool self) {
  MasterInfoInternal& entry = masters_[info.uuid()];
  entry.set_self(self);
  const bool changed = entry.Merge(info, clock_());
  if (entry.master_type() == kKelvoMasterLan) latest_lan_ = entry;
  if (entry.master_type() == kKelvoMasterWan) latest_wan_ = entry;
  return changed;
}

bool MasterInfoManager::ExpireAddresses(MasterInfoInternal& entry, milliseconds now) const {
  const auto expire = [&](const SocketUtils::IpAddress& address) {
    const bool lan = IsLanAddress(address);
    const milliseconds interval = now - address.last_seen();
    if (interval <= (lan ? kLanAddressLifetime : kRelayAddressLifetime)) return false;
    KELVO_LOG(logger_, kLogInfo, "MasterInfo expired, addr = {}, interval = {}, uuid = {}",
              address.EncodeToReadableString(), interval.count(), entry.uuid());
    if (!lan) entry.ClearWanData();
    return true;
  };
  return std::erase_if(entry.ip_addresses(), expire) > 0;
}

}  // namespace kelvo::core
