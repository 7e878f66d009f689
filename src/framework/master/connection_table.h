#pragma once

#include <functional>
#include <string>

#include "framework/master/server/batch_ping.h"
#include "framework/master/server/reconnectable_connection.h"
#include "zemba/mapper.h"

namespace kelvo::core {

class KelvoMasterDispatch;

// Notes one `stage` of a close that somebody has asked for.
void LogPositiveClose(const LoggerPtr& logger, const std::string& id, int reason,
                      const char* stage);

// The logical connections, sub-channels included, by origin uuid. It tells the dispatch of each
// servant that enters or leaves it. Used on the "KelvoMasterNetwork" thread only, so it has no
// lock.
class ConnectionTable {
 public:
  using Predicate = std::function<bool(ReconnectableConnection&)>;

  explicit ConnectionTable(KelvoMasterDispatch& dispatch) : dispatch_(dispatch) {}

  void Add(const LogicalConnectionPtr& connection);
  // Null for an unknown uuid.
  LogicalConnectionPtr Find(const std::string& uuid) const { return connections_.Find(uuid); }
  // The same, but `id` may also be a bound user id.
  LogicalConnectionPtr FindByAnyId(const std::string& id) const;
  // Asks about each connection in uuid order. One that is to leave is closed, unless it already is.
  void RemoveIf(const Predicate& leaves);
  void FlushPendingMsgs() const;

  BatchPing& batch_ping() { return batch_ping_; }

 private:
  KelvoMasterDispatch& dispatch_;
  zemba::Mapper<std::string, ReconnectableConnection> connections_;
  BatchPing batch_ping_;
};

}  // namespace kelvo::core
