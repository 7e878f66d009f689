#include "framework/master/connection_table.h"

namespace kelvo::core {

void LogPositiveClose(const LoggerPtr& logger, const std::string& id, int reason,
                      const char* stage) {
  KELVO_LOG(logger, kLogInfo, "Close logical connection positively, uuid = {}, reason = {}{}", id,
            reason, stage);
}

void ConnectionTable::Add(const LogicalConnectionPtr& connection) {
  bool inserted = false;
  connections_.InsertGetObj(connection->GetOriginUUID(), inserted, connection);
  ++version_;
  if (connection->IsSubConn()) return listener_.StartNAT(*connection);
  listener_.onConnected(connection);
  batch_ping_.AddPingNode(connection->GetOriginUUID(), connection->GetRemoteIp());
}

LogicalConnectionPtr ConnectionTable::FindByAnyId(const std::string& id) const {
  const ParticipantPtr participant = directory_.get_connection(id);
  return Find(participant ? participant->GetOriginUUID() : id);
}

void ConnectionTable::FlushPendingMsgs() const {
  connections_.ForEach([](const auto& connection) { connection->FlushPendingMsgs(); });
}

void ConnectionTable::Remove(const Predicate& leaves, KelvoError unconfirmed, Departure departure) {
  connections_.ForEachDelete(
      [&](const std::string& uuid, const LogicalConnectionPtr& connection, bool& remove) {
        remove = leaves(*connection);
        if (!remove) return;
        ++version_;
        if (!connection->IsSubConn()) {
          listener_.onConnectionClosed(connection, departure);
          batch_ping_.DelPingNode(uuid);
        }
        connection->Close(kErrorConnectionClosed, unconfirmed);
      });
}

}  // namespace kelvo::core
