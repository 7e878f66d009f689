#include "framework/master/connection_table.h"

#include <algorithm>
#include <vector>

#include "framework/master/free_heap.h"

namespace kelvo::core {

void LogPositiveClose(const LoggerPtr& logger, const std::string& id, int reason,
                      const char* stage) {
  KELVO_LOG(logger, kLogInfo, "Close logical connection positively, uuid = {}, reason = {}{}", id,
            reason, stage);
}

void ConnectionTable::Add(const LogicalConnectionPtr& connection) {
  connection->CountBacklogIn(backlog_);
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

void ConnectionTable::WriteKeptAnswers() const {
  connections_.ForEach([](const auto& connection) { connection->WriteKeptAnswers(); });
}

void ConnectionTable::EnforceBacklogBounds() {
  if (!backlog_->TakeDue()) return;
  backlog_->NoteHighest();
  std::vector<LogicalConnectionPtr> open;
  connections_.ForEach([&](const LogicalConnectionPtr& connection) {
    if (!connection->closed()) open.push_back(connection);
  });
  bool ended = false;
  const auto end = [&](ReconnectableConnection& connection, const char* why) {
    KELVO_LOG(connection.logger(), kLogWarning,
              "Close , {}, uuid = {}, kept = {}, kept by all = {}", why, connection.GetOriginUUID(),
              connection.kept_bytes(), backlog_->total());
    connection.Close(kErrorBacklogFull, kErrorBacklogFull);
    ended = true;
  };
  for (const LogicalConnectionPtr& connection : open) {
    if (connection->past_bound()) end(*connection, "unacknowledged beyond its bound");
  }
  // A refused copy's receiver need not be the one that takes the room, so that one goes too.
  for (bool refused = backlog_->TakeRefusedForAll();
       refused || backlog_->total() > ReceiverBacklog::kMaxForAll; refused = false) {
    const auto most =
        std::ranges::max_element(open, {}, [](const LogicalConnectionPtr& connection) {
          return connection->closed() ? 0 : connection->kept_bytes();
        });
    if (most == open.end() || (*most)->closed() || (*most)->kept_bytes() == 0) break;
    end(**most, "holds the most unacknowledged of all");
  }
  // What made the master keep so much may come again at once, as another device's joins do, and
  // the allocator would keep the freed room besides what it takes next.
  if (ended) ReturnFreeHeap();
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
