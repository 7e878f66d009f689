#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/master/server/abstract_reconnectable_connection.h"
#include "kelvo/zemba/logger.h"

namespace kelvo::core {

class ConfigManager;

// Who is in the session, and who is the teacher. Each participant is known twice: by its origin
// uuid, and by the id that it answers to now. Sub-channels are not participants.
//
// Only the "KelvoMasterNetwork" thread changes it, and any thread may read. `mutex_` guards every
// member and is taken before a participant's own locks.
class ParticipantDirectory {
 public:
  // How long the former holder of a user id stays connected.
  static constexpr std::chrono::seconds kEvictionDelay{3};

  ParticipantDirectory(ConfigManager& config, LoggerPtr logger);

  // On a clash of ids the newer participant wins.
  void Add(const ParticipantPtr& participant);
  // The teacher's departure leaves the session without one.
  void Remove(const ParticipantPtr& participant);
  // Makes the participant known as `id` answer to `uid`, in place of any earlier user id. Whoever
  // held `uid` is closed after `kEvictionDelay`. False when nobody is known as `id`.
  bool bind(const std::string& uid, const std::string& id);

  // `id` is an origin uuid or a user id. Null when nobody is known by it.
  ParticipantPtr get_connection(const std::string& id) const;
  // The same, but the configured teacher id leads to the teacher whatever id that has bound.
  ParticipantPtr FindReceiver(const std::string& id) const;
  // In the order of their origin uuids.
  std::vector<ParticipantPtr> All() const;
  // By origin uuid alone.
  ParticipantPtr get_connection_byuuid(const std::string& uuid) const;
  // Like `get_connection`, but where `id` is both, the user id wins over the uuid.
  ParticipantPtr FindByCurrentId(const std::string& id) const;

  // These three go by the ids that the participants answer to now.
  std::map<std::string, ParticipantPtr> get_all_connection() const;
  bool IsUidOnline(const std::string& uid) const;
  int GetConnectionNumber() const;
  // The origin uuid and the protocol version of `id`: empty and 0 for an unknown one.
  std::string GetConnUUID(const std::string& id) const;
  int GetUidProtoVer(const std::string& id) const;

  void SetTeacher(const std::string& uid);
  // Empty while there is none.
  std::string GetTeacher() const;
  bool IsTeacher(const std::string& uid) const;

 private:
  using Table = std::map<std::string, ParticipantPtr>;

  // These need `mutex_`.
  ParticipantPtr Find(const std::string& id) const;
  void AnswerTo(const std::string& uid, const ParticipantPtr& participant);
  bool ReleaseId(const ParticipantPtr& participant);

  ConfigManager& config_;
  const LoggerPtr logger_;

  mutable std::mutex mutex_;
  Table uid_connections_;
  Table uuid_connections_;
  std::string teacher_;
  std::string fixed_teacher_id_;
};

}  // namespace kelvo::core
