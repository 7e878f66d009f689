#include "common/kelvo_stats.h"

#include "kelvo/zemba/singleton.h"

namespace kelvo::core {

KelvoStats* KelvoStats::instance() { return &zemba::SingletonLazy<KelvoStats>::instance(); }

void KelvoStats::UUidOnline(const std::string& uuid, const std::string& ip) {
  const std::lock_guard lock(mutex_);
  by_uuid_[uuid].ip = ip;
}

void KelvoStats::UUidOffline(const std::string& uuid) {
  const std::lock_guard lock(mutex_);
  by_uuid_.erase(uuid);
  Unbind(uuid);
}

void KelvoStats::UUidBind(const std::string& uuid, const std::string& user_id) {
  const std::lock_guard lock(mutex_);
  Unbind(uuid);
  if (by_uuid_.contains(uuid)) uuid_by_user_id_[user_id] = uuid;
}

void KelvoStats::UUidHeartBeat(const std::string& id, uint32_t delay_ms) {
  const std::lock_guard lock(mutex_);
  if (Counters* counters = Find(id)) {
    ++counters->heartbeats;
    counters->last_delay_ms = delay_ms;
  }
}

void KelvoStats::UUidCmdFromC(const std::string& id, size_t bytes) {
  const std::lock_guard lock(mutex_);
  if (Counters* counters = Find(id)) counters->bytes_from_client += bytes;
}

void KelvoStats::UUidCmdFromS(const std::string& id, size_t bytes) {
  const std::lock_guard lock(mutex_);
  if (Counters* counters = Find(id)) counters->bytes_from_server += bytes;
}

std::optional<KelvoStats::Counters> KelvoStats::Get(const std::string& id) {
  const std::lock_guard lock(mutex_);
  if (const Counters* counters = Find(id)) return *counters;
  return std::nullopt;
}

KelvoStats::Counters* KelvoStats::Find(const std::string& id) {
  const auto bound = uuid_by_user_id_.find(id);
  const auto found = by_uuid_.find(bound == uuid_by_user_id_.end() ? id : bound->second);
  return found == by_uuid_.end() ? nullptr : &found->second;
}

void KelvoStats::Unbind(const std::string& uuid) {
  std::erase_if(uuid_by_user_id_, [&](const auto& binding) { return binding.second == uuid; });
}

}  // namespace kelvo::core
