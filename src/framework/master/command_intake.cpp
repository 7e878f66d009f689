/*
 * Takes packages one at a time and decides what becomes of each. `Handle` finds the connection
 * that the package may speak for, ends the link or connection if the package carries an end mark,
 * and otherwise parses the body and branches on the header's op and cmd. Heartbeats,
 * acknowledgements, adaptor reports and close requests are settled here; the rest goes through the
 * connection's order check to the dispatch or the master. One command, one acknowledgement and the
 * last lookup are members reused from package to package, so calls must not overlap, and a command
 * handed on holds its contents just until the next package.
 */
#include "framework/master/command_intake.h"

#include <utility>

#include "common/kelvo_stats.h"
#include "common/proto_utils.h"

namespace kelvo::core {
namespace {

// Affects logging alone: a delay of 100 ms passes silently, 101 ms is logged, and both are
// recorded.
constexpr std::chrono::milliseconds kNoteworthyDelay{100};

std::string Describe(const InboundPackage& package) {
  const Header& header = package.header;
  return fmt::format(
      "uuid = {}, addr = {} , connection_key = {}, header_flag = {}, cmd = {}, op = {}",
      *package.uuid, RemoteAddress(*package.link), package.link->GetConnectionKey(), header.flag(),
      static_cast<int>(header.cmd()), static_cast<int>(header.op()));
}

}  // namespace

// All but the logger are kept as references, so those four objects must outlive this one.
CommandIntake::CommandIntake(LoggerPtr logger, IntakeHost& master,
                             const ConnectionTable& connections,
                             const ParticipantDirectory& directory, CommandSink& dispatch)
    : logger_(std::move(logger)),
      master_(master),
      connections_(connections),
      directory_(directory),
      dispatch_(dispatch) {}

// The end marks are checked before the command is set up, because such a package has no header or
// body to read. If its link is no longer the connection's current one, `FindOwner` gives null, so
// the link alone is closed and the connection goes on with its newer link.
void CommandIntake::Handle(InboundPackage& package, zemba::TimePoint now) {
  const Header& header = package.header;
  const LogicalConnectionPtr connection = FindOwner(package);
  if (package.unreadable) return GiveUp(connection, *package.link);
  if (package.overran) return EndOverrun(connection, *package.link);
  CmdData& cmd = cmd_;
  // Has to precede `ReadBody`, which returns at once for an empty body and leaves the command as
  // it was set up here.
  cmd.Reuse(header);
  if (!connection || !ReadBody(package, *connection, cmd)) return;
  // Comes after the checks, so a package that was refused does not count as a sign of life.
  connection->SetActive(now);

  // The op matters as well as the cmd: a response coded `kConnectionClose` closes nothing here and
  // goes to `OnCommand`.
  const bool response = header.op() == OpType::kResponse;
  if (response && header.cmd() == Cmd::kMsgAck) {
    connection->ConfirmSentMsg(header.seq(), cmd.body().pri_seq(), *package.link);
  } else if (header.op() == OpType::kHeartbeat) {
    OnHeartbeat(*connection, *package.link, cmd);
  } else if (!response && header.cmd() == Cmd::kReportAdaptorType) {
    OnAdaptorTypeReport(*connection, cmd);
  } else if (!response && header.cmd() == Cmd::kConnectionClose) {
    OnCloseRequest(*connection);
  } else {
    OnCommand(connection, *package.link, cmd);
  }
}

LogicalConnectionPtr CommandIntake::FindOwner(const InboundPackage& package) {
  LogicalConnectionPtr connection = Find(package.uuid);
  // One that the master has ended is let go at the next supervision pass; until then what its
  // link had sent is dropped.
  if (!connection || connection->closed()) {
    KELVO_LOG(logger_, kLogWarning, "Ignore cmd req , already closed, uuid = {}, cmd = {}",
              *package.uuid, package.header.cmd());
    return nullptr;
  }
  // A connection can change links, so a matching uuid is not enough. A heartbeat over a link that
  // is not current closes that link; other packages from it are dropped and leave it open.
  if (connection->IsCurrentPhysicalConnection(package.link)) return connection;

  if (package.header.op() == OpType::kHeartbeat) {
    KELVO_LOG(logger_, kLogWarning,
              "Heartbeat by error physical connection, close it, uuid = {}, connection_key = {}",
              *package.uuid, package.link->GetConnectionKey());
    package.link->Close();
  } else {
    KELVO_LOG(logger_, kLogWarning, "Ignore cmd req , not the current physical connection, {}",
              Describe(package));
  }
  return nullptr;
}

LogicalConnectionPtr CommandIntake::Find(const std::shared_ptr<const std::string>& uuid) {
  // The table still holds what it held, so the connection is alive, or was not found.
  if (uuid == last_found_.uuid && connections_.version() == last_found_.table_version) {
    // The ids are compared by address, not text, and holding the shared id keeps its address from
    // being reused for another. The connection is held weakly, so the cache does not keep it
    // alive; a remembered miss also locks to null.
    return last_found_.connection.lock();
  }
  LogicalConnectionPtr connection = connections_.Find(*uuid);
  last_found_ = {uuid, connections_.version(), connection};
  return connection;
}

bool CommandIntake::ReadBody(InboundPackage& package, ReconnectableConnection& connection,
                             CmdData& cmd) const {
  if (package.body.empty()) return true;
  if (package.header.encrypted()) {
    const auto arrival = connection.connection_info();
    // A missing key costs the package alone, while a body that fails to parse below closes the
    // connection.
    if (!arrival->crypt) {
      KELVO_LOG(logger_, kLogWarning, "The connection have no crypt info, {}", Describe(package));
      return false;
    }
    cmd.set_crypt_peerkey(arrival->peer_key);
  }
  // Answering or even looking up each name of too long a list would cost the master without
  // bound, and so would decoding them all, whatever the package's code.
  const int read = cmd.ParseInPlace(package.body, kMaxReceivers);
  // A large body is freed here, before its copies for the targets are made.
  if (package.body.capacity() > InboundPackage::kReusedBodyBytes) package.body = std::string();
  if (read == 0) return true;
  if (read == CmdData::kTooManyTargets) {
    KELVO_LOG(logger_, kLogWarning, "Too many targets, close, {}", Describe(package));
    connection.Close(kErrorSendRefused);
  } else {
    KELVO_LOG(logger_, kLogWarning, "Bad package, {}", Describe(package));
    connection.Close(kErrorBadPackage);
  }
  return false;
}

// The packages before it have been handled, and acknowledged, so the servant may take all that it
// has unconfirmed for undelivered. A link that belongs to no connection only goes.
void CommandIntake::GiveUp(const LogicalConnectionPtr& connection, IConnection& link) const {
  KELVO_LOG(logger_, kLogWarning, "Bad package, close, addr = {}, connection_key = {}",
            RemoteAddress(link), link.GetConnectionKey());
  if (connection) return connection->Close(kErrorBadPackage);
  link.Close();
}

// As for a receiver that keeps too much: what it had sent before has been handled and acknowledged,
// and the senders of what it had not confirmed hear the same reason.
void CommandIntake::EndOverrun(const LogicalConnectionPtr& connection, IConnection& link) const {
  KELVO_LOG(logger_, kLogWarning,
            "Sends more than is handled, close, addr = {}, connection_key = {}",
            RemoteAddress(link), link.GetConnectionKey());
  if (connection) return connection->Close(kErrorBacklogFull, kErrorBacklogFull);
  link.Close();
}

// A beat that cannot be parsed is answered without a message and recorded nowhere. A readable one
// is recorded first, and answered if it has a timestamp.
void CommandIntake::OnHeartbeat(ReconnectableConnection& connection, IConnection& link,
                                const CmdData& cmd) const {
  CmdData answer(OpType::kHeartbeatAck, Cmd::kHeartbeat);
  HeartBeatDelay beat;
  if (!ParsePeerMessage(cmd.body().msg(), beat)) {
    KELVO_LOG(logger_, kLogError, "Bad heartbeat msg addr = {}, connection_key = {}",
              RemoteAddress(link), link.GetConnectionKey());
    return connection.Answer(answer, link, /*heartbeat=*/true);
  }

  const std::chrono::milliseconds delay(beat.delay());
  if (delay > kNoteworthyDelay) {
    KELVO_LOG(logger_, kLogInfo,
              "Heartbeat delay ====================== {} ms, uuid = {}, hastimestamp {}",
              delay.count(), connection.GetUUID(), beat.has_timestamp());
  }
  connection.AddHBDelay(delay);
  if (beat.has_device_info()) connection.SetHBInfo(beat.device_info());
  KelvoStats::instance()->UUidHeartBeat(connection.GetOriginUUID(), beat.delay());
  if (!beat.has_timestamp()) return;

  HeartBeatAck ack;
  // The peer's own timestamp goes back unchanged, so the peer can work out the round trip by its
  // own clock.
  ack.set_timestamp(beat.timestamp());
  ack.set_servertimestamp(master_.GetCurrentMilliSeconds());
  answer.body().set_msg(SerializeMessage(ack));
  connection.Answer(answer, link, /*heartbeat=*/true);
}

void CommandIntake::OnAdaptorTypeReport(ReconnectableConnection& connection,
                                        const CmdData& cmd) const {
  ReportAdaptorType report;
  if (!ParsePeerMessage(cmd.body().msg(), report)) {
    KELVO_LOG(logger_, kLogError, "Bad ReportAdaptorType , uuid = {}", connection.GetUUID());
  } else if (report.network_type() < kAdaptorGeneric || report.network_type() > kAdaptorTurnRelay) {
    KELVO_LOG(logger_, kLogError, "Bad ReportAdaptorType , uuid = {}, badtype = {}",
              connection.GetUUID(), report.network_type());
  } else {
    // The number comes from the peer, so it is cast once it is known to lie in the range, both
    // ends included.
    connection.SetClientNetworkAdaptorType(static_cast<AdaptorType>(report.network_type()));
  }
}

// Runs ahead of the order check, and sends no acknowledgement of its own.
void CommandIntake::OnCloseRequest(ReconnectableConnection& connection) const {
  LogPositiveClose(logger_, connection.GetUUID(), kErrorConnectionClosed, " begin");
  connection.Close(kErrorConnectionClosed);
  LogPositiveClose(logger_, connection.GetUUID(), kErrorConnectionClosed, " end");
}

// A sub-channel speaks for its parent, but has a numbering of its own.
void CommandIntake::OnCommand(const LogicalConnectionPtr& connection, IConnection& link,
                              CmdData& cmd) {
  const bool sub_channel = connection->IsSubConn();
  const LogicalConnectionPtr sender = sub_channel ? connection->ParentConn() : connection;
  if (sub_channel && (!sender || sender->IsClosedByLogic(zemba::Clock::now()))) {
    KELVO_LOG(logger_, kLogWarning, "Ignore cmd req , parent already closed, uuid = {}, cmd = {}",
              connection->GetOriginUUID(), cmd.header().cmd());
    return connection->Close(kErrorConnectionClosed);
  }

  // Checked on the connection itself, not on `sender`: number 7 on a sub-channel is no repeat of
  // its parent's 7.
  const OrderVerdict verdict = connection->CheckNeedToHandle(cmd);
  // A command outside the numbering is dispatched without an acknowledgement.
  if (!verdict.sequenced()) return dispatch_.onClientMsgReceived(sender, cmd, nullptr);
  if (verdict.accepted && cmd.header().cmd() == Cmd::kSessionNatInfo) {
    OnNatInfo(connection, cmd);
  } else if (verdict.accepted) {
    dispatch_.onClientMsgReceived(sender, cmd, nullptr);
  }
  // Reached also when the command was not accepted, so a repeat is answered though not dispatched
  // again. It is written from the verdict, since the dispatch may have swapped the payload out of
  // `cmd`.
  verdict.WriteAck(ack_);
  connection->Answer(ack_, link, /*heartbeat=*/false);
}

void CommandIntake::OnNatInfo(const LogicalConnectionPtr& connection, const CmdData& cmd) {
  KELVO_LOG(logger_, kLogDetail,
            "KelvoMasterNetwork::onRequest SESSION_NAT_INFO, teacher={}, target={}",
            directory_.GetTeacher(),
            cmd.body().targets().empty() ? std::string() : cmd.body().targets(0));
  // Gets the connection that brought the command, so a sub-channel appears as itself here, not as
  // its parent.
  master_.RecvZqNatCmd(*connection, cmd);
}

}  // namespace kelvo::core
