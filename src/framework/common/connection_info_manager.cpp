#include "framework/common/connection_info_manager.h"

#include "common/net_adaptor.h"

namespace kelvo::core {

void ConnectionInfoManager::Add(const std::string& uuid, const std::string& ip,
                                const std::string& info, KelvoConnectionType type, bool self,
                                bool master, int proto_ver, int os_type, int os_version) {
  const std::lock_guard lock(mutex_);
  ConnectionInfoInternal& record = connections_[uuid];
  record.uuid = uuid;
  record.ip = ip;
  record.info = info;
  record.type = type;
  record.self = self;
  record.master = master;
  record.proto_ver = proto_ver;
  record.os_type = os_type;
  record.os_version = os_version;
  if (self) uuid_self_ = uuid;
}

bool ConnectionInfoManager::SetConnectionType(const std::string& uuid, KelvoConnectionType type) {
  return Update(uuid, [&](auto& record) { record.type = type; });
}

bool ConnectionInfoManager::SetConnectionIp(const std::string& uuid, const std::string& ip) {
  return Update(uuid, [&](auto& record) { record.ip = ip; });
}

bool ConnectionInfoManager::SetAdaptorInfo(const std::string& uuid,
                                           const std::shared_ptr<NetAdaptor>& adaptor) {
  return adaptor && Update(uuid, [&](auto& record) {
           record.adaptor_uuid = adaptor->uuid();
           record.adaptor_ip = adaptor->ip();
           record.adaptor_mask = adaptor->mask();
           record.adaptor_type = adaptor->type();
         });
}

bool ConnectionInfoManager::SetConnExtraInfo(
    const std::string& uuid, const std::string& adaptor_uuid, const std::string& adaptor_ip,
    const std::string& adaptor_mask, AdaptorType adaptor_type, AdaptorType client_adaptor_type) {
  return Update(uuid, [&](auto& record) {
    record.adaptor_uuid = adaptor_uuid;
    record.adaptor_ip = adaptor_ip;
    record.adaptor_mask = adaptor_mask;
    record.adaptor_type = adaptor_type;
    record.client_adaptor_type = client_adaptor_type;
  });
}

bool ConnectionInfoManager::SetConnDeviceToken(const std::string& uuid, const std::string& token) {
  return Update(uuid, [&](auto& record) { record.device_token = token; });
}

bool ConnectionInfoManager::UpdateConnInfo(const std::string& uuid, const std::string& info) {
  return Update(uuid, [&](auto& record) { record.info = info; });
}

void ConnectionInfoManager::Bind(const std::string& uuid, const std::string& user_id) {
  Update(uuid, [&](auto& record) {
    record.user_id = user_id;
    bound_[user_id] = record;
  });
}

void ConnectionInfoManager::Remove(const std::string& uuid) {
  const std::lock_guard lock(mutex_);
  connections_.erase(uuid);
}

void ConnectionInfoManager::Clear() {
  const std::lock_guard lock(mutex_);
  connections_.clear();
  bound_.clear();
}

bool ConnectionInfoManager::Contains(const std::string& uuid) const {
  const std::lock_guard lock(mutex_);
  return connections_.contains(uuid);
}

size_t ConnectionInfoManager::size() const {
  const std::lock_guard lock(mutex_);
  return connections_.size();
}

std::vector<std::string> ConnectionInfoManager::Uuids() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> uuids;
  uuids.reserve(connections_.size());
  for (const auto& entry : connections_) uuids.push_back(entry.first);
  return uuids;
}

KelvoConnectionInfo ConnectionInfoManager::Get(const std::string& key) const {
  const std::lock_guard lock(mutex_);
  const ConnectionInfoInternal* record = Find(key);
  return record != nullptr ? record->ToKelvoConnectionInfo() : KelvoConnectionInfo();
}

KelvoConnectionExtraInfo ConnectionInfoManager::GetExtra(const std::string& key) const {
  const std::lock_guard lock(mutex_);
  const ConnectionInfoInternal* record = Find(key);
  return record != nullptr ? record->ToKelvoConnectionExtraInfo() : KelvoConnectionExtraInfo();
}

std::list<KelvoConnectionInfo> ConnectionInfoManager::GetAll() const {
  const std::lock_guard lock(mutex_);
  std::list<KelvoConnectionInfo> all;
  for (const auto& [uuid, record] : connections_) all.push_back(record.ToKelvoConnectionInfo());
  return all;
}

std::string ConnectionInfoManager::uuid_self() const {
  const std::lock_guard lock(mutex_);
  return uuid_self_;
}

bool ConnectionInfoManager::Update(const std::string& uuid,
                                   const std::function<void(ConnectionInfoInternal&)>& change) {
  const std::lock_guard lock(mutex_);
  const auto found = connections_.find(uuid);
  if (found == connections_.end()) return false;
  change(found->second);
  return true;
}

const ConnectionInfoInternal* ConnectionInfoManager::Find(const std::string& key) const {
  for (const auto* table : {&connections_, &bound_}) {
    if (const auto found = table->find(key); found != table->end()) return &found->second;
  }
  return nullptr;
}

}  // namespace kelvo::core
