#include "framework/master/server/reconnectable_connection.h"

#include <cstdlib>
#include <utility>

#include "common/proto_utils.h"

namespace kelvo::core {

ReconnectableConnection::ReconnectableConnection(LoggerPtr logger, const RemoteConfig& config,
                                                 const std::string& uuid, int proto_ver,
                                                 int os_type, int os_version)
    : AbstractReconnectableConnection(uuid, proto_ver, os_type, os_version),
      logger_(std::move(logger)),
      queue_(uuid, proto_ver),
      congestion_(config) {
  queue_.set_logger(logger_);
}

KelvoError ReconnectableConnection::SendMsg(CmdData& cmd, Completion done) {
  if (Enqueue(cmd, done)) return kErrorNone;
  const KelvoError refusal = closed_ ? kErrorConnectionClosed : kErrorSendRefused;
  if (done) done(refusal);
  return refusal;
}

void ReconnectableConnection::SendMsgNoAck(CmdData& cmd) {
  if (const LinkPtr link = GetPhysicalConnection()) SendMsgNoAck(cmd, *link);
}

void ReconnectableConnection::SendMsgNoAck(CmdData& cmd, IConnection& link) {
  if (cmd.header().cmd() == Cmd::kStreamArrive && link.GetUnwrittenSize() >= kMaxStreamBacklog) {
    if (backlog_warnings_.Allows()) {
      KELVO_LOG(logger_, kLogWarning, "Drop stream , receiver too slow, uuid = {}",
                GetOriginUUID());
    }
    return;
  }
  Prepare(cmd);
  SendMsgAndFlush(link, cmd);
}

void ReconnectableConnection::Answer(CmdData& answer, IConnection& link, bool heartbeat) {
  std::optional<CmdData>& kept = heartbeat                      ? kept_heartbeat_answer_
                                 : answer.body().pri_seq() != 0 ? kept_priority_ack_
                                                                : kept_ack_;
  if (!TakesAnswers(link)) {
    kept = answer;
    return;
  }
  // A newer answer of the kind says what the kept one said.
  kept.reset();
  WriteKeptAnswers();
  WriteAnswer(answer, link, heartbeat);
}

void ReconnectableConnection::WriteKeptAnswers() {
  if (!kept_ack_ && !kept_priority_ack_ && !kept_heartbeat_answer_) return;
  const LinkPtr link = GetPhysicalConnection();
  if (!link || !TakesAnswers(*link)) return;
  for (std::optional<CmdData>* kept : {&kept_ack_, &kept_priority_ack_}) {
    if (*kept) WriteAnswer(**kept, *link, /*heartbeat=*/false);
    kept->reset();
  }
  if (kept_heartbeat_answer_) WriteAnswer(*kept_heartbeat_answer_, *link, /*heartbeat=*/true);
  kept_heartbeat_answer_.reset();
}

bool ReconnectableConnection::TakesAnswers(IConnection& link) const {
  return link.GetUnwrittenSize() <= kept_bytes() + kMaxStreamBacklog + kMaxUnreadAnswers;
}

// A heartbeat's answer is written as it is, neither addressed nor enciphered.
void ReconnectableConnection::WriteAnswer(CmdData& answer, IConnection& link, bool heartbeat) {
  if (heartbeat) return SendMsgAndFlush(link, answer);
  SendMsgNoAck(answer, link);
}

KelvoError ReconnectableConnection::RoomFor(size_t bytes) {
  if (!backlog_) return kErrorNone;
  const ReceiverBacklog::Room room = backlog_->RoomFor(queue_.kept_bytes(), bytes);
  if (room == ReceiverBacklog::Room::kEnough) return kErrorNone;
  if (room == ReceiverBacklog::Room::kNoneForReceiver) past_bound_ = true;
  if (backlog_warnings_.Allows()) {
    KELVO_LOG(logger_, kLogWarning, "Refuse copy , backlog full, uuid = {}, kept = {}, all = {}",
              GetOriginUUID(), queue_.kept_bytes(), backlog_->total());
  }
  return kErrorBacklogFull;
}

void ReconnectableConnection::CountBacklogIn(std::shared_ptr<ReceiverBacklog> backlog) {
  backlog_ = std::move(backlog);
  queue_.CountKeptBytesIn(backlog_->counter());
}

void ReconnectableConnection::SendKelvoBroadCast(const BroadCastNotify& announcement) {
  const LinkPtr link = GetPhysicalConnection();
  if (!link || !announcements_.Allows()) return;
  BroadCastNotify copy = announcement;
  copy.set_ip(link->GetLocalIp());
  copy.set_port(std::atoi(link->GetLocalPort().c_str()));
  CmdData cmd(OpType::kRequest, Cmd::kBroadcastRelay, "", SerializeMessage(copy));
  SendMsg(cmd);
}

void ReconnectableConnection::SetKelvoBroadcastSent(bool sent) {
  sent ? announcements_.BeginPeriod() : announcements_.EndPeriod();
}

void ReconnectableConnection::FlushPendingMsgs() {
  LinkPtr link;  // Should this be its last holder, it dies after the queue is unlocked.
  auto queue = queue_.Lock();
  link = GetPhysicalConnection();
  DoFlushPendingMsgs(queue, link.get());
}

void ReconnectableConnection::Close(int reason, KelvoError unconfirmed) {
  if (closed_) return;
  CmdData notice(OpType::kRequest, Cmd::kConnectionClose);
  notice.body().set_error_code(reason);
  SendMsgNoAck(notice);
  if (reason == kErrorBadConnectRequest) {
    KELVO_LOG(logger_, kLogInfo, "Close positively, linger...");
    return;
  }

  close_reason_ = reason;
  closed_ = true;
  KELVO_LOG(logger_, kLogWarning, "Close, uuid = {}, reason = {}", GetOriginUUID(), reason);
  if (const LinkPtr link = GetPhysicalConnection()) {
    // A servant that keeps too much unread would not see the notice in time anyway, and what waits
    // for it would outstay the connection.
    if (reason == kErrorBacklogFull && link->GetUnwrittenSize() > kMaxUnreadAtEnd) {
      link->CloseDiscarding();
    } else {
      link->Close();
    }
  }
  queue_.Clear(unconfirmed);
}

void ReconnectableConnection::CloseAfterSeconds(std::chrono::seconds delay) {
  close_deadline_ = zemba::Clock::now() + delay;
  KELVO_LOG(logger_, kLogWarning, "CloseAfterSeconds , uuid = {}, seconds = {}", GetOriginUUID(),
            delay.count());
}

bool ReconnectableConnection::IsClosedByLogic(zemba::TimePoint now) {
  using std::chrono::floor, std::chrono::seconds;
  // Whole seconds, like the sweep that asks, or the close would come one pass late.
  if (close_deadline_ && floor<seconds>(now) >= floor<seconds>(*close_deadline_)) {
    Close(kErrorConnectionClosed);
  }
  return closed_;
}

void ReconnectableConnection::SetPhysicalConnection(const LinkPtr& link,
                                                    ReconnectableConnectionInfo arrival) {
  const LinkPtr former = GetPhysicalConnection();
  if (former && former != link) {
    KELVO_LOG(logger_, kLogWarning,
              "Replace physical connection, uuid = {}, pre_addr = {}, pre_connection_key = {}, "
              "addr = {}, connection_key = {}, adaptortype = {}, clientadaptortype = {}",
              GetOriginUUID(), RemoteAddress(*former), former->GetConnectionKey(),
              RemoteAddress(*link), link->GetConnectionKey(), arrival.adaptor_type,
              arrival.client_adaptor_type);
    former->Close();
  }

  // One hold of the queue, so that no new command reaches the link ahead of the repeated ones.
  auto queue = queue_.Lock();
  set_connection_info(std::move(arrival));
  set_remote_ip(link->GetRemoteIp());
  {
    std::lock_guard lock(link_mutex_);
    link_ = link;
  }
  queue.DoSetCanSend();
  DoFlushPendingMsgs(queue, link.get());
}

LinkPtr ReconnectableConnection::GetPhysicalConnection() const {
  std::lock_guard lock(link_mutex_);
  return link_.lock();
}

bool ReconnectableConnection::IsCurrentPhysicalConnection(const LinkPtr& link) const {
  // The same owner is the same link: one that `link` holds cannot have expired.
  std::lock_guard lock(link_mutex_);
  return link && !link_.owner_before(link) && !link.owner_before(link_);
}

void ReconnectableConnection::SetClientNetworkAdaptorType(AdaptorType type) {
  ReconnectableConnectionInfo arrival = *connection_info();
  KELVO_LOG(logger_, kLogWarning,
            "SetClientNetworkAdaptorType, preclientadaptortype = {}, newclientadaptortype = {}",
            arrival.client_adaptor_type, type);
  arrival.client_adaptor_type = type;
  set_connection_info(std::move(arrival));
}

void ReconnectableConnection::ConfirmSentMsg(uint32_t seq, uint32_t pri_seq, IConnection& link) {
  auto queue = queue_.Lock();
  queue.DoConfirmRequest(seq, pri_seq);
  DoFlushPendingMsgs(queue, &link);
}

OrderVerdict ReconnectableConnection::CheckNeedToHandle(const CmdData& cmd) {
  const OrderVerdict verdict = order_.Check(cmd);
  if (!verdict.sequenced()) return verdict;
  const auto level = verdict.accepted ? kLogDetail : kLogWarning;
  const char* action = verdict.accepted ? "Handle" : "Ignore";
  if (verdict.priority) {
    KELVO_LOG(logger_, level, "{} message, uuid = {}, pri_seq = {}, handled_pri_seq_ = {}", action,
              GetOriginUUID(), verdict.number, verdict.last_accepted);
  } else {
    KELVO_LOG(logger_, level, "{} message, uuid = {}, seq = {}, handled_seq = {}", action,
              GetOriginUUID(), verdict.number, verdict.last_accepted);
  }
  return verdict;
}

LogicalConnectionPtr ReconnectableConnection::ParentConn() const {
  return parent_ ? parent_->lock() : nullptr;
}

void ReconnectableConnection::Prepare(CmdData& cmd) const {
  Readdress(cmd, GetOriginUUID());
  if (const Arrival arrival = connection_info(); arrival->crypt) {
    cmd.set_crypt_peerkey(arrival->peer_key);
  }
}

bool ReconnectableConnection::Enqueue(CmdData& cmd, Completion& done) {
  LinkPtr link;  // Should this be its last holder, it dies after the queue is unlocked.
  auto queue = queue_.Lock();
  link = GetPhysicalConnection();
  Prepare(cmd);
  // The queue writes only one of the two numbers; the other may be left from an earlier target.
  cmd.header().set_seq(0);
  cmd.body().clear_pri_seq();
  // What piles up during an outage takes the windowed class, so it doesn't flood the next link.
  const PendingQueue::Priority priority =
      link ? PendingQueue::PriorityFor(cmd.header().cmd(), proto_ver()) : PendingQueue::kNormal;
  if (!queue.DoPushToSendQueue(cmd, priority, std::move(done))) return false;
  DoFlushPendingMsgs(queue, link.get());
  if (backlog_ && queue_.kept_bytes() > ReceiverBacklog::kMaxPerReceiver) {
    past_bound_ = true;
    backlog_->MarkDue();
  }
  return true;
}

void ReconnectableConnection::DoFlushPendingMsgs(PendingQueue::Locked& queue, IConnection* link) {
  if (!link) return;
  queue.DoGetSendBytes(unsent_);
  if (!unsent_.empty()) link->SendShared(unsent_);
  unsent_.clear();
}

}  // namespace kelvo::core
