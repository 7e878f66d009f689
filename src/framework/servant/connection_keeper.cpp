#include "framework/servant/connection_keeper.h"

#include <optional>
#include <utility>

#include "common/cmd_data.h"
#include "framework/servant/client/servant_connection.h"
#include "framework/servant/servant_context.h"

namespace kelvo::core {
namespace {

// What tells of the session itself comes ahead of the connection.
bool TellsOfSession(const Header& header) {
  return header.op() == OpType::kRequest && IsSessionNews(header.cmd());
}

}  // namespace

ConnectionKeeper::ConnectionKeeper(KelvoServantContext& context, CurrentMaster& master)
    : context_(context), master_(master) {}

ConnectionKeeper::ConnectionPtr ConnectionKeeper::current() const {
  std::lock_guard lock(mutex_);
  return connection_;
}

void ConnectionKeeper::CloseAndWait() {
  if (const ConnectionPtr connection = current()) {
    connection->CloseByReason(kErrorStopped);
    connection->WaitForClear();
  }
}

void ConnectionKeeper::StopAccepting() {
  std::lock_guard lock(mutex_);
  accepting_ = false;
  listeners_leaving_ = true;
}

void ConnectionKeeper::RefuseConnections() {
  {
    std::lock_guard lock(mutex_);
    accepting_ = false;
  }
  if (const ConnectionPtr connection = current()) connection->CloseForStop();
}

void ConnectionKeeper::AcceptConnections() {
  std::lock_guard lock(mutex_);
  accepting_ = true;
  listeners_leaving_ = false;
}

bool ConnectionKeeper::accepting() const {
  std::lock_guard lock(mutex_);
  return accepting_;
}

ConnectionKeeper::Attempt ConnectionKeeper::Connect(const MasterInfoInternal& master,
                                                    const std::string& info) {
  Release();
  master_.Forget();
  available_heard_ = false;
  not_told_.clear();
  held_back_.clear();
  ServantConnectionHost& host = *this;
  const auto connection = std::make_shared<KelvoServantConnection>(host, master, info);
  {
    std::lock_guard lock(mutex_);
    if (!accepting_) return listeners_leaving_ ? Attempt::kDropped : Attempt::kRefused;
    connection_ = connection;
  }
  KELVO_LOG(logger(), kLogInfo, "KelvoServantContext::TryConnect() connection_:{}",
            connection.get());
  return connection->connect(kErrorNotEstablished) ? Attempt::kEstablished : Attempt::kFailed;
}

void ConnectionKeeper::DoClose() {
  const ConnectionPtr connection = current();
  if (!connection) return;
  connection->CloseByReason(kErrorStopped);
  connection->WaitForClose();
  HandleEnd(connection->master_info().uuid(), connection->closed_reason());
}

// The join comes first so that no network thread can ever hold the last reference.
void ConnectionKeeper::Release() {
  const ConnectionPtr connection = current();
  if (!connection) return;
  connection->Join();
  std::lock_guard lock(mutex_);
  connection_.reset();
}

template <typename Handler>
void ConnectionKeeper::PostIfCurrent(KelvoServantConnection& source, const char* event, int value,
                                     Handler handle) {
  context_.callback_thread().Submit(
      [this, weak = source.weak_from_this(), event, value, handle = std::move(handle)]() mutable {
        const ConnectionPtr reporter = weak.lock();
        const ConnectionPtr connection = current();
        if (reporter && reporter == connection) return handle();
        KELVO_LOG(logger(), kLogWarning, "Ignore {} {}, ptr = {}, connection_ = {}", event, value,
                  reporter.get(), connection.get());
      });
}

template <typename Work>
void ConnectionKeeper::PostInTurn(KelvoServantConnection& source, int code, bool tells_of_session,
                                  Work work) {
  PostIfCurrent(source, "HandleCmd", code,
                [this, tells_of_session, work = std::move(work)]() mutable {
                  if (available_heard_ || tells_of_session) return work();
                  held_back_.emplace_back(std::move(work));
                });
}

void ConnectionKeeper::HandleCmd(KelvoServantConnection& connection, CmdData cmd) {
  const Header& header = cmd.header();
  const int code = static_cast<int>(header.cmd());
  // Every receiver confirms every send, and a confirmation needs no more than its numbers, its
  // sender and whom it is for: the rest of the command stays on this thread.
  if (header.Is(OpType::kRequest, Cmd::kCmdConfirm) ||
      header.Is(OpType::kRequest, Cmd::kCmdV2Confirm)) {
    const Body& body = cmd.body();
    std::optional<std::string> target;
    if (!body.targets().empty()) target = body.targets(0);
    return PostInTurn(
        connection, code, /*tells_of_session=*/false,
        [this, sid = body.sid(), sender = body.sender(), target = std::move(target),
         error = body.error_code()] { context_.DoHandleConfirmation(sid, sender, target, error); });
  }
  const bool tells_of_session = TellsOfSession(header);
  PostInTurn(connection, code, tells_of_session,
             [this, cmd = std::move(cmd)] { context_.DoHandleCmd(cmd); });
}

void ConnectionKeeper::OnConnectionAvailable(const std::string& uuid,
                                             KelvoServantConnection& connection,
                                             KelvoConnectionType type) {
  PostIfCurrent(connection, "OnConnectionAvailable", type, [this, uuid, type] {
    // A stop that has begun ends this connection too, and so it ends as an attempt that failed.
    if (!accepting()) {
      KELVO_LOG(logger(), kLogWarning, "Ignore OnConnectionAvailable , stopping, uuid = {}", uuid);
      return;
    }
    KELVO_LOG(logger(), kLogInfo, "Before OnConnectionAvailable , uuid = {}, type = {}", uuid,
              type);
    context_.module_manager().OnConnectionAvailable(type);
    auto [answer, missed] = context_.servant_callback().AnnounceConnection(
        uuid.c_str(), type, [this] { return !accepting(); });
    KELVO_LOG(logger(), kLogInfo, "After OnConnectionAvailable , uuid = {}, type = {}", uuid, type);
    connection_available_ = answer == kErrorNone;
    not_told_ = std::move(missed);
    available_heard_ = true;
    for (const auto& work : std::exchange(held_back_, {})) work();
  });
}

void ConnectionKeeper::OnConnectionChanged(const std::string& uuid,
                                           KelvoServantConnection& connection,
                                           KelvoConnectionType type) {
  PostIfCurrent(connection, "OnConnectionChanged", type, [this, uuid, type] {
    // The host never heard of a connection whose news a stop overtook.
    if (!available_heard_) return;
    KELVO_LOG(logger(), kLogInfo, "Before OnConnectionChanged , uuid = {}, type = {}", uuid, type);
    context_.module_manager().OnConnectionChanged(type);
    context_.servant_callback().OnConnectionUpdated(uuid.c_str(), type);
    KELVO_LOG(logger(), kLogInfo, "After OnConnectionChanged , uuid = {}, type = {}", uuid, type);
  });
}

void ConnectionKeeper::OnNetworkStatus(const std::string& uuid, KelvoServantConnection& connection,
                                       KelvoNetworkStatus status) {
  PostIfCurrent(connection, "OnNetworkStatus", status, [this, uuid, status] {
    KELVO_LOG(logger(), kLogInfo, "Before OnNetworkStatus , uuid = {}, status = {}", uuid, status);
    context_.module_manager().OnNetworkStatus(status);
    context_.servant_callback().OnNetworkStatus(uuid.c_str(), status);
    KELVO_LOG(logger(), kLogInfo, "After OnNetworkStatus , uuid = {}, status = {}", uuid, status);
  });
}

void ConnectionKeeper::OnConnectionClosed(const std::string& uuid,
                                          KelvoServantConnection& connection, int reason) {
  PostIfCurrent(connection, "OnConnectionClosed", reason,
                [this, uuid, reason] { HandleEnd(uuid, reason); });
}

void ConnectionKeeper::HandleEnd(const std::string& uuid, int reason) {
  // Nothing of a connection that never became available reaches the host.
  held_back_.clear();
  master_.Forget();
  const bool accepted = std::exchange(connection_available_, false);
  // The host hears of the participants that a master lists ahead of its response. The close of a
  // connection that it accepted tells it that they are gone; the failure of a join does not.
  if (!accepted) context_.OnAllServantsDisConnected(reason);
  context_.connection_info_manager().Clear();
  context_.set_master_id("");
  if (accepted) {
    ReportClosed(uuid, reason);
  } else {
    ReportFailed(uuid, reason);
  }
  KELVO_LOG(logger(), kLogInfo, "KelvoServantContext::OnConnectionClosed connection_.reset():{}",
            current().get());
  Release();
  context_.ResumeTurnQueries();
}

void ConnectionKeeper::ReportClosed(const std::string& uuid, int reason) {
  KELVO_LOG(logger(), kLogInfo, "Before OnConnectionClosed , uuid = {}, errcode = {}", uuid,
            reason);
  context_.module_manager().OnConnectionClosed(reason);
  context_.servant_callback().EndAcceptedConnection(uuid.c_str(), reason,
                                                    std::exchange(not_told_, {}));
  KELVO_LOG(logger(), kLogInfo, "After OnConnectionClosed , uuid = {}, errcode = {}", uuid, reason);
}

void ConnectionKeeper::ReportFailed(const std::string& uuid, int reason) {
  KELVO_LOG(logger(), kLogInfo, "Before OnConnectionFailed , uuid = {}, errcode = {}", uuid,
            reason);
  context_.module_manager().OnConnectionFailed(reason);
  context_.servant_callback().OnConnectionFailed(uuid.c_str(), reason);
  KELVO_LOG(logger(), kLogInfo, "After OnConnectionFailed , uuid = {}, errcode = {}", uuid, reason);
}

LoggerPtr ConnectionKeeper::logger() const { return context_.logger(); }
ConfigManager& ConnectionKeeper::config() { return context_.config(); }
std::string ConnectionKeeper::log_path_utf8() const { return context_.log_path_utf8(); }

int64_t ConnectionKeeper::CreateSessionID() { return context_.CreateSessionID(); }

bool ConnectionKeeper::IsRunning() const { return context_.IsRunning(); }
std::string ConnectionKeeper::master_id() const { return context_.master_id(); }
void ConnectionKeeper::FailSend(int64_t sid, KelvoError error) { context_.CancelSend(sid, error); }
void ConnectionKeeper::set_master_id(const std::string& id) { context_.set_master_id(id); }

void ConnectionKeeper::UpdateMasterAddrs(const std::vector<std::string>& ips) {
  master_.lan_ips.write(ips);
}

bool ConnectionKeeper::GetMasterInfo(const std::string& uuid, MasterInfoInternal& out) {
  return context_.master_info_manager().Get(uuid, out);
}

int64_t ConnectionKeeper::MilliSecondsFromLastBroadCastReceived(const MasterInfoInternal& master) {
  return context_.master_info_manager().MilliSecondsFromLastBroadCastReceived(master);
}

void ConnectionKeeper::OnTurnSuccess(const std::string& turn_id) {
  context_.OnTurnSuccess(turn_id);
}

void ConnectionKeeper::OnTurnException(const std::string& turn_id, int error) {
  context_.OnTurnException(turn_id, error);
}

}  // namespace kelvo::core
