#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/master/participant_directory.h"
#include "framework/master/receiver_backlog.h"
#include "framework/master/server/batch_ping.h"
#include "framework/master/server/reconnectable_connection.h"
#include "framework/master/session_listeners.h"
#include "kelvo/errors.h"
#include "zemba/mapper.h"

namespace kelvo::core {

// Notes one `stage` of a close that somebody has asked for.
void LogPositiveClose(const LoggerPtr& logger, const std::string& id, int reason,
                      const char* stage);

// The logical connections, sub-channels included, by origin uuid. It tells its listener of each
// servant that enters or leaves it. Used on the "KelvoMasterNetwork" thread only, so it has no
// lock.
class ConnectionTable {
 public:
  using Predicate = std::function<bool(ReconnectableConnection&)>;

  // `directory` turns a bound user id into its uuid.
  ConnectionTable(MembershipListener& listener, const ParticipantDirectory& directory)
      : listener_(listener), directory_(directory) {}

  void Add(const LogicalConnectionPtr& connection);
  // Null for an unknown uuid.
  LogicalConnectionPtr Find(const std::string& uuid) const { return connections_.Find(uuid); }
  // The same, but `id` may also be a bound user id.
  LogicalConnectionPtr FindByAnyId(const std::string& id) const;
  // Asks about each connection in uuid order. One that is to leave is closed, unless it already is,
  // and its unconfirmed commands fail with `unconfirmed`.
  void RemoveIf(const Predicate& leaves, KelvoError unconfirmed = kErrorConnectionClosed) {
    Remove(leaves, unconfirmed, Departure::kAlone);
  }
  // The same for every connection, of whose departures only the master hears.
  void RemoveAll(KelvoError unconfirmed) {
    Remove([](const ReconnectableConnection&) { return true; }, unconfirmed,
           Departure::kWithEverybody);
  }
  void FlushPendingMsgs() const;
  // Writes the answers that servants were not given while they read too little, to those that have
  // read enough since.
  void WriteKeptAnswers() const;
  // Ends, with -77, each connection that keeps more than its bound, and then the one that keeps
  // the most while all keep more than theirs, or after a copy was refused for that. The senders of
  // what they had not acknowledged hear -77 for it. Called after each piece of work that may have
  // queued for them; it costs next to nothing while no bound has been passed.
  void EnforceBacklogBounds();
  // Changes whenever a connection enters or leaves, so that a caller may keep what it found.
  uint64_t version() const { return version_; }

  BatchPing& batch_ping() { return batch_ping_; }
  ReceiverBacklog& backlog() { return *backlog_; }

 private:
  void Remove(const Predicate& leaves, KelvoError unconfirmed, Departure departure);

  MembershipListener& listener_;
  const ParticipantDirectory& directory_;
  zemba::Mapper<std::string, ReconnectableConnection> connections_;
  uint64_t version_ = 0;
  BatchPing batch_ping_;
  const std::shared_ptr<ReceiverBacklog> backlog_ = std::make_shared<ReceiverBacklog>();
};

}  // namespace kelvo::core
