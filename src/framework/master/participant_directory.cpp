#include "framework/master/participant_directory.h"

#include <utility>

#include "common/kelvo_stats.h"
#include "kelvo/config_manager.h"

namespace kelvo::core {
namespace {

using Table = std::map<std::string, ParticipantPtr>;

ParticipantPtr FindIn(const Table& table, const std::string& key) {
  const auto entry = table.find(key);
  return entry == table.end() ? nullptr : entry->second;
}

// An entry that a newer participant has taken over is left alone.
bool EraseOwnEntry(Table& table, const std::string& key, const ParticipantPtr& participant) {
  return FindIn(table, key) == participant && table.erase(key) > 0;
}

}  // namespace

ParticipantDirectory::ParticipantDirectory(ConfigManager& config, LoggerPtr logger)
    : config_(config), logger_(std::move(logger)) {}

void ParticipantDirectory::Add(const ParticipantPtr& participant) {
  const std::string id = participant->GetUUID();
  const std::string ip = participant->GetRemoteIp();
  KelvoStats::instance()->UUidOnline(participant->GetOriginUUID(), ip);

  std::lock_guard lock(mutex_);
  if (!uid_connections_.insert_or_assign(id, participant).second) {
    KELVO_LOG(logger_, kLogError, "ServantAlias , uuid conflicted , uuid = {}", id);
  }
  KELVO_LOG(logger_, kLogInfo, "LogicConnection connected, bind, uuid = {}", id);
  if (!uuid_connections_.insert_or_assign(participant->GetOriginUUID(), participant).second) {
    KELVO_LOG(logger_, kLogWarning, "LogicConnection conflict, uuid = {}, ip = {}", id, ip);
  }
  KELVO_LOG(logger_, kLogInfo, "LogicConnection connected, uuid = {}, ip = {}", id, ip);
}

void ParticipantDirectory::Remove(const ParticipantPtr& participant) {
  KelvoStats::instance()->UUidOffline(participant->GetOriginUUID());
  const std::string id = participant->GetUUID();
  std::unique_lock lock(mutex_);
  const bool was_teacher = EraseOwnEntry(uid_connections_, id, participant) && id == teacher_;
  EraseOwnEntry(uuid_connections_, participant->GetOriginUUID(), participant);
  lock.unlock();
  if (was_teacher) SetTeacher("");
}

bool ParticipantDirectory::bind(const std::string& uid, const std::string& id) {
  std::lock_guard lock(mutex_);
  const ParticipantPtr participant = Find(id);
  if (!participant) {
    KELVO_LOG(logger_, kLogError, "ServantAlias failed, not found , uuid = {}, user_id = {}", id,
              uid);
    return false;
  }

  if (const ParticipantPtr holder = FindIn(uid_connections_, uid);
      holder && holder != participant) {
    ReleaseId(holder);
    AnswerTo("", holder);
    KELVO_LOG(logger_, kLogInfo,
              "ServantAlias replaced, reverted,  uid = {}, currentuuid = {}, preuuid = {}", uid,
              participant->GetOriginUUID(), holder->GetUUID());
    holder->CloseAfterSeconds(kEvictionDelay);
  }
  if (ReleaseId(participant)) KELVO_LOG(logger_, kLogWarning, "ServantAlias , {} -> {} ", id, uid);
  KelvoStats::instance()->UUidBind(participant->GetOriginUUID(), uid);
  AnswerTo(uid, participant);
  return true;
}

ParticipantPtr ParticipantDirectory::get_connection(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return Find(id);
}

ParticipantPtr ParticipantDirectory::FindReceiver(const std::string& id) const {
  std::lock_guard lock(mutex_);
  if (ParticipantPtr found = Find(id)) return found;
  return id == fixed_teacher_id_ ? Find(teacher_) : nullptr;
}

std::vector<ParticipantPtr> ParticipantDirectory::All() const {
  std::lock_guard lock(mutex_);
  std::vector<ParticipantPtr> all;
  all.reserve(uuid_connections_.size());
  for (const auto& [uuid, participant] : uuid_connections_) all.push_back(participant);
  return all;
}

ParticipantPtr ParticipantDirectory::get_connection_byuuid(const std::string& uuid) const {
  std::lock_guard lock(mutex_);
  return FindIn(uuid_connections_, uuid);
}

ParticipantPtr ParticipantDirectory::FindByCurrentId(const std::string& id) const {
  std::lock_guard lock(mutex_);
  if (ParticipantPtr found = FindIn(uid_connections_, id)) return found;
  return FindIn(uuid_connections_, id);
}

Table ParticipantDirectory::get_all_connection() const {
  std::lock_guard lock(mutex_);
  return uid_connections_;
}

bool ParticipantDirectory::IsUidOnline(const std::string& uid) const {
  std::lock_guard lock(mutex_);
  return uid_connections_.contains(uid);
}

int ParticipantDirectory::GetConnectionNumber() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(uid_connections_.size());
}

std::string ParticipantDirectory::GetConnUUID(const std::string& id) const {
  const ParticipantPtr participant = FindByCurrentId(id);
  return participant ? participant->GetOriginUUID() : std::string();
}

int ParticipantDirectory::GetUidProtoVer(const std::string& id) const {
  const ParticipantPtr participant = get_connection(id);
  return participant ? participant->proto_ver() : 0;
}

void ParticipantDirectory::SetTeacher(const std::string& uid) {
  const std::string fixed_id = config_.lan().teacher_id();
  KELVO_LOG(logger_, kLogInfo, "fixed_teacher_id = {}, teacher = {}", fixed_id, uid);
  std::lock_guard lock(mutex_);
  teacher_ = uid;
  fixed_teacher_id_ = fixed_id;
}

std::string ParticipantDirectory::GetTeacher() const {
  std::lock_guard lock(mutex_);
  return teacher_;
}

bool ParticipantDirectory::IsTeacher(const std::string& uid) const {
  std::lock_guard lock(mutex_);
  return uid == teacher_;
}

ParticipantPtr ParticipantDirectory::Find(const std::string& id) const {
  if (ParticipantPtr found = FindIn(uuid_connections_, id)) return found;
  return FindIn(uid_connections_, id);
}

void ParticipantDirectory::AnswerTo(const std::string& uid, const ParticipantPtr& participant) {
  participant->SetUID(uid);
  uid_connections_.insert_or_assign(participant->GetUUID(), participant);
}

bool ParticipantDirectory::ReleaseId(const ParticipantPtr& participant) {
  const std::string id = participant->GetUUID();
  if (!EraseOwnEntry(uid_connections_, id, participant)) return false;
  KELVO_LOG(logger_, kLogInfo, "LogicConnection removed, userid = {} , uuid = {}", id, id);
  return true;
}

}  // namespace kelvo::core
