#include "framework/master/kelvo_master_network.h"

#include <memory>
#include <utility>
#include <variant>

#include "common/proto_utils.h"
#include "framework/master/free_heap.h"
#include "framework/master/kelvo_master_connection.h"
#include "framework/master/kelvo_master_context.h"
#include "networking/net_base/asio_common/write_burst.h"
#include "zemba/held_wakes.h"
#include "zemba/promise.h"

namespace kelvo::core {
namespace {

// What a relayed link has left to write belongs to all the servants of its relay. A link that has
// not joined has no queue and no streams, so the bound of answers is all that it may leave unread:
// far more than the answers to any real handshake.
bool LeavesAnswersUnread(const NetAdaptor& adaptor, IConnection& link) {
  return adaptor.type() != kAdaptorTurnRelay &&
         link.GetUnwrittenSize() > ReconnectableConnection::kMaxUnreadAnswers;
}

}  // namespace

KelvoMasterNetwork::KelvoMasterNetwork(KelvoMasterContext& context)
    : context_(context),
      logger_(context.logger()),
      master_connection_(std::make_shared<KelvoMasterConnection>(context)),
      dispatch_(context),
      connections_(dispatch_, dispatch_.directory()),
      handshake_(context.logger(), context),
      admission_(context.logger(), context, context.config(), connections_, dispatch_),
      intake_(context.logger(), context, connections_, dispatch_.directory(), dispatch_),
      supervisor_(context.logger(), context.config(), connections_, dispatch_.directory(),
                  KelvoInternalContext::GetGlobalState()),
      waiting_links_(context.logger(), [this](std::chrono::milliseconds delay) {
        return executor_.RunAfter(delay,
                                  [this] { waiting_links_.CloseOverdue(zemba::Clock::now()); });
      }) {
  executor_.set_name("KelvoMasterNetwork");
}

bool KelvoMasterNetwork::Start(const std::string& master_id) {
  std::lock_guard lock(start_mutex_);
  if (executor_.alive()) {
    KELVO_LOG(logger_, kLogWarning, "KelvoMasterNetwork already start");
    return false;
  }
  if (!handshake_.RenewOwnKey()) return false;
  context_.set_master_id(master_id);
  // Before the thread exists, so that no servant and no send can come first.
  JoinAsTeacher(master_id);
  if (!executor_.Start(1)) {
    KELVO_LOG(logger_, kLogBanner, "KelvoMasterNetwork executor start failed");
    dispatch_.onConnectionClosed(master_connection_, Departure::kAlone);
    return false;
  }
  connections_.batch_ping().Start();
  executor_.RunEvery(ConnectionSupervisor::kInterval, [this] {
    // What the master's own confirmations queued on the "callback" thread counts too.
    connections_.EnforceBacklogBounds();
    connections_.WriteKeptAnswers();
    const zemba::TimePoint now = zemba::Clock::now();
    supervisor_.CheckTimeout(now);
    if (connections_.backlog().ShouldReturnFreeHeap()) ReturnFreeHeap();
  });
  // A start forgets the timers of an earlier run, the alarm of the waiting links among them.
  waiting_links_.CloseOverdue(zemba::Clock::now());
  return true;
}

void KelvoMasterNetwork::Stop() {
  std::lock_guard lock(start_mutex_);
  if (executor_.alive()) {
    KELVO_LOG(logger_, kLogInfo, "Close all logical connection positively, begin");
    // After the queue has drained, so that a servant who joins at the last moment is closed too.
    // The servants stay: what waits for them ends as stopped.
    executor_.set_on_run_before_stop([this] { CloseEveryConnection(kErrorStopped); });
    executor_.Stop(/*drain=*/true);
    connections_.batch_ping().Stop();
    dispatch_.onConnectionClosed(master_connection_, Departure::kAlone);
  } else {
    KELVO_LOG(logger_, kLogWarning, "KelvoMasterNetwork stop failed");
  }
  KELVO_LOG(logger_, kLogInfo, "KelvoMasterNetwork stop end");
}

void KelvoMasterNetwork::HandleNetMessage(const NetAdaptor& adaptor, const LinkPtr& link,
                                          const char* data, int len) {
  Header header;
  if (len < 0 || header.Parse(data, len) != 0) {
    KELVO_LOG(logger_, kLogInfo, "Bad header, addr = {}, connection_key = {}", RemoteAddress(*link),
              link->GetConnectionKey());
    link->Close();
    return;
  }
  const std::string_view body(data + Header::kSize, len - Header::kSize);
  const bool key_exchange = header.Is(OpType::kRequest, Cmd::kKeyExchange);
  if (!key_exchange && !header.Is(OpType::kRequest, Cmd::kConnectReq)) {
    HandleCmdData(link, header, body);
    return;
  }
  waiting_links_.Hear(*link);
  if (LeavesAnswersUnread(adaptor, *link)) {
    KELVO_LOG(logger_, kLogWarning, "Close , answers not read, addr = {}, connection_key = {}",
              RemoteAddress(*link), link->GetConnectionKey());
    link->Close();
  } else if (key_exchange) {
    handshake_.HandleKeyExchange(link, header, body);
  } else if (auto request = handshake_.HandleConnectReq(adaptor, link, header, body)) {
    Deliver(std::make_unique<JoinRequest>(std::move(*request)));
  }
}

void KelvoMasterNetwork::HandleUnreadablePackage(const LinkPtr& link) {
  std::shared_ptr<const std::string> uuid = link->SharedUniqueId();
  if (!uuid) {
    KELVO_LOG(logger_, kLogWarning, "Bad package before connreq, addr = {}, connection_key = {}",
              RemoteAddress(*link), link->GetConnectionKey());
    link->Close();
    return;
  }
  InboundPackage word{link, std::move(uuid), Header{}, {}};
  word.unreadable = true;
  Deliver(std::move(word));
}

int64_t KelvoMasterNetwork::SendCmd(SendRequest request) {
  const int64_t sid = request.sid;
  const Cmd cmd = request.cmd;
  // A send that is not tracked would never end.
  if (context_.TrackSend(sid, cmd, request.targets, request.timeout_s, request.callback,
                         request.notify) != kErrorNone) {
    return kErrorSendRefused;
  }
  CmdData command(request.op, request.cmd, context_.master_id(), std::move(request.data));
  Body& body = command.body();
  body.set_sid(sid);
  // Tracking has read the targets, so the command takes them over in their order.
  for (auto& targets = request.targets; !targets.empty();) {
    body.add_targets(std::move(targets.extract(targets.begin()).value()));
  }
  if (request.module_id != 0) body.set_first_module_id(request.module_id);
  if (request.second_module_id != 0) body.set_second_module_id(request.second_module_id);
  const bool queued =
      Post([this, command = std::move(command), notify = std::move(request.notify)]() mutable {
        RouteOwnCommand(command, notify);
      });
  return queued ? sid : context_.RefuseTracked(sid, cmd);
}

void KelvoMasterNetwork::OnMasterInfoUpdated() {
  Post([this] {
    dispatch_.OnMasterInfoUpdated();
    connections_.EnforceBacklogBounds();
  });
}

void KelvoMasterNetwork::FlushPendingMsgs() {
  Post([this] { connections_.FlushPendingMsgs(); });
}

void KelvoMasterNetwork::Close(const std::string& id, int reason) {
  LogPositiveClose(logger_, id, reason, " begin");
  Post([this, id, reason] {
    if (const LogicalConnectionPtr connection = connections_.FindByAnyId(id)) {
      connection->Close(reason);
      if (reason == kErrorBadConnectRequest) CloseAfterLinger(connection);
    }
    LogPositiveClose(logger_, id, reason, " end");
  });
}

void KelvoMasterNetwork::CloseAll() {
  KELVO_LOG(logger_, kLogInfo, "Close all logical connection positively, begin");
  Post([this] { CloseEveryConnection(kErrorConnectionClosed); });
}

void KelvoMasterNetwork::CloseAllByAdaptor(const std::string& adaptor_uuid) {
  KELVO_LOG(logger_, kLogInfo, "Close all logical connection positively, begin , adaptor {}",
            adaptor_uuid);
  zemba::Promise<bool> done("CloseAllByAdaptor", /*verbose=*/false);
  const bool queued = Post([&] {
    connections_.RemoveIf([&](const ReconnectableConnection& connection) {
      return connection.connection_info()->adaptor_uuid == adaptor_uuid;
    });
    KELVO_LOG(logger_, kLogInfo, "Close all logical connection positively, end , adaptor {}",
              adaptor_uuid);
    done.SetValue(true);
  });
  if (queued) done.GetValue();
}

bool KelvoMasterNetwork::Post(zemba::FixedThreadPoolExecutor::Task task) {
  return executor_.Submit(std::move(task)) != zemba::FixedThreadPoolExecutor::kRefused;
}

void KelvoMasterNetwork::JoinAsTeacher(const std::string& master_id) {
  dispatch_.onConnected(master_connection_);
  TeacherBindRequest request;
  request.set_user_id(master_id);
  CmdData bind(OpType::kRequest, Cmd::kTeacherBind, master_id, SerializeMessage(request));
  dispatch_.onClientMsgReceived(master_connection_, bind, nullptr);
}

void KelvoMasterNetwork::HandleCmdData(const LinkPtr& link, const Header& header,
                                       std::string_view body) {
  std::shared_ptr<const std::string> uuid = link->SharedUniqueId();
  if (!uuid) {
    KELVO_LOG(logger_, kLogError,
              "Connreq haven't arrived ? addr = {}, connection_key = {}, cmd = {}, op = {}",
              RemoteAddress(*link), link->GetConnectionKey(), header.cmd(), header.op());
    return;
  }
  // A link's packages take the same road as its connect request, so they find their connection in
  // place.
  if (arrivals_.Put(InboundPackage{link, std::move(uuid), header, {}}, body)) HandleArrivalsSoon();
}

void KelvoMasterNetwork::Deliver(Arrivals::Arrival arrival) {
  if (arrivals_.Put(std::move(arrival))) HandleArrivalsSoon();
}

// Only the first arrival of a burst queues the task that takes them, and a task that leaves some
// queues the next.
void KelvoMasterNetwork::HandleArrivalsSoon() {
  if (Post([this] { HandleArrivals(); })) return;
  // Whatever others put meanwhile is refused with it, since no task was queued for theirs either.
  std::vector<Arrivals::Arrival> refused;
  arrivals_.TakeAllPut(refused);
  for (const Arrivals::Arrival& each : refused) Refuse(each);
}

void KelvoMasterNetwork::HandleArrivals() {
  if (!arrivals_.TakeBurst()) return;
  const WriteBurst burst;
  // The master's own host hears of the confirmations of its sends on the "callback" thread, which
  // would otherwise be woken for each of them. That thread outlives this one, which never waits for
  // it.
  const zemba::HeldWakes wakes(context_.callback_thread());
  zemba::TimePoint now = zemba::Clock::now();
  const zemba::TimePoint yield_at = now + kArrivalsTurn;
  // What comes meanwhile waits for the next task, so that the wakes and writes held for this one
  // go out once the burst that it took is handled.
  for (Arrivals::Arrival* arrival = nullptr; now < yield_at && (arrival = arrivals_.TakeNext(now));
       now = zemba::Clock::now()) {
    if (auto* package = std::get_if<InboundPackage>(arrival)) {
      intake_.Handle(*package, now);
    } else {
      const JoinRequest& request = *std::get<std::unique_ptr<JoinRequest>>(*arrival);
      const bool admitted = admission_.Admit(request);
      if (admitted) waiting_links_.Join(*request.link);
      handshake_.Respond(request, admitted);
    }
    connections_.EnforceBacklogBounds();
  }
  // The links of the run are let go of now, not at the next burst. What was put meanwhile has had
  // its own task queued.
  if (!arrivals_.Settle() || Post([this] { HandleArrivals(); })) return;
  std::vector<Arrivals::Arrival> refused;
  arrivals_.TakeAll(refused);
  for (const Arrivals::Arrival& each : refused) Refuse(each);
}

void KelvoMasterNetwork::Refuse(const Arrivals::Arrival& arrival) {
  if (const auto* package = std::get_if<InboundPackage>(&arrival)) {
    KELVO_LOG(logger_, kLogWarning, "Ingore cmd req , addr = {}, cmd = {}",
              RemoteAddress(*package->link), package->header.cmd());
    return;
  }
  const JoinRequest& request = *std::get<std::unique_ptr<JoinRequest>>(arrival);
  KELVO_LOG(logger_, kLogWarning, "{}Ingore connect req , {}",
            request.fields.has_parent_uuid() ? "[STREAMCHAN] " : "", request.Describe());
  handshake_.Respond(request, /*admitted=*/false);
}

void KelvoMasterNetwork::RouteOwnCommand(CmdData& cmd, const SendNotify& notify) {
  const WriteBurst burst;  // A command for many has a copy for each.
  if (cmd.header().cmd() != Cmd::kSessionNatInfo) {
    dispatch_.onClientMsgReceived(master_connection_, cmd, notify);
    return connections_.EnforceBacklogBounds();
  }
  // A NAT answer may be for a sub-channel, which the dispatch does not know.
  if (cmd.body().targets().empty()) return;
  if (const auto connection = connections_.FindByAnyId(cmd.body().targets(0))) {
    connection->SendMsg(cmd);
  }
}

void KelvoMasterNetwork::CloseEveryConnection(KelvoError unconfirmed) {
  connections_.RemoveAll(unconfirmed);
  KELVO_LOG(logger_, kLogInfo, "Close all logical connection positively, end");
}

void KelvoMasterNetwork::CloseAfterLinger(const std::weak_ptr<ReconnectableConnection>& lingering) {
  executor_.RunAfter(kCloseLingerDelay, [this, lingering] {
    const LogicalConnectionPtr connection = lingering.lock();
    if (!connection) return;
    connection->Close(kErrorConnectionClosed);
    LogPositiveClose(logger_, connection->GetOriginUUID(), kErrorConnectionClosed, "");
  });
}

}  // namespace kelvo::core
