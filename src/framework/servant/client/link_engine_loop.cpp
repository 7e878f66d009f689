// What a LinkEngine does while a link is up.
#include <algorithm>

#include "common/proto_utils.h"
#include "common/socket_utils.h"
#include "framework/servant/client/link_engine.h"

namespace kelvo::core {
namespace {

// A flood of messages must not keep their acknowledgements, or the heartbeats, from leaving.
constexpr int kMaxMessagesPerPass = 256;
constexpr std::chrono::milliseconds kNotableDelay{100};

bool IsNeverSequenced(Cmd cmd) {
  return cmd == Cmd::kMsgAck || cmd == Cmd::kConnectResp || cmd == Cmd::kKeyExchange;
}

}  // namespace

void LinkEngine::Serve(AbstractConnector& link) {
  bool busy = true;
  bool failed = false;
  last_package_ = zemba::Clock::now();
  while (KeepServing()) {
    const int timeout_ms = busy ? 0 : MillisecondsToNextDeadline();
    if (link.Select(outbox_.has_unwritten(), timeout_ms) < 0) failed = true;

    // Even a link that has failed is read to its end: the master's last word may be its reason.
    const Intake intake = Receive(link);
    if (intake == Intake::kLinkDown || (failed && intake == Intake::kDrained)) return;
    if (failed || !KeepServing()) continue;

    TickTask(link);
    const std::ptrdiff_t written = outbox_.Flush(link, state_.status());
    if (written > 0) traffic_.AddSent(static_cast<size_t>(written));
    failed = written < 0;
    // The queue may have held something back behind what was just written.
    busy = written != 0 || intake == Intake::kMoreWaiting;
  }
}

bool LinkEngine::KeepServing() const {
  return !state_.ShouldEnd() && !reset_requested_ && !dialer_.switch_pending();
}

int LinkEngine::MillisecondsToNextDeadline() const {
  const zemba::TimePoint now = zemba::Clock::now();
  zemba::TimePoint deadline =
      options_.sends_heartbeats ? heartbeat_.next_check() : now + Heartbeat::kCheckPeriod;
  for (const auto& due : {handshake_.request_due(), timers_.next_due(), direct_.next_due(now)}) {
    deadline = std::min(deadline, due.value_or(deadline));
  }
  // A deadline counts once it has been passed by a whole millisecond.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count() + 1;
  return static_cast<int>(std::max<int64_t>(left, 0));
}

LinkEngine::Intake LinkEngine::Receive(AbstractConnector& link) {
  CmdData cmd;
  for (int count = 0; count < kMaxMessagesPerPass && KeepServing(); ++count) {
    const int result = link.Recv(cmd);
    if (result == AbstractConnector::kNothingYet) return Intake::kDrained;
    if (result < 0) {
      LINK_LOG(log_, kLogInfo, "Socket recv ret = {}, status = {}, errcode = {}, errmsg = {}",
               result, state_.status(), SocketUtils::GetErrorCode(), SocketUtils::GetErrorString());
      return Intake::kLinkDown;
    }
    traffic_.AddReceived(cmd.header().body_size());
    last_package_ = zemba::Clock::now();
    heartbeat_.ClearMisses();
    HandleMessage(link, cmd);
  }
  return Intake::kMoreWaiting;
}

void LinkEngine::TickTask(const AbstractConnector& link) {
  const zemba::TimePoint now = zemba::Clock::now();
  if (const auto due = handshake_.request_due(); due && now > *due) handshake_.SendConnectReq(link);
  if (options_.sends_heartbeats) {
    traffic_.LogIfFull(log_, now);
    CheckHeartBeat(now);
  }
  if (state_.closed()) return;
  owner_.OnTick();
  if (state_.status() == kSockEstablished) direct_.Tick(now);
  timers_.ExecuteTimeoutFuns();
}

void LinkEngine::CheckHeartBeat(zemba::TimePoint now) {
  switch (heartbeat_.Check(now)) {
    case Heartbeat::Due::kBeat:
      return SendHeartBeat(now);
    case Heartbeat::Due::kMiss:
      return CountMissedAnswer(now);
    case Heartbeat::Due::kNothing:
      return;
  }
}

void LinkEngine::SendHeartBeat(zemba::TimePoint now) {
  if (heartbeat_.delay() > kNotableDelay) {
    const std::chrono::duration<float, std::milli> delay = heartbeat_.delay();
    LINK_LOG(log_, kLogInfo, "Client Heartbeat delay ====================== {} ms, uuid = {}",
             delay.count(), uuid_);
  }
  outbox_.Post(heartbeat_.MakeBeat(now));
  if (heartbeat_.congested()) {
    LINK_LOG(log_, kLogError, "OnNetworkCongestion");
    owner_.OnNetworkStatus(kKelvoNetworkCongested);
  }
}

void LinkEngine::CountMissedAnswer(zemba::TimePoint now) {
  const bool moving = dialer_.connector()->TakeProgress();
  owner_.OnNetworkStatus(kKelvoNetworkUnresponsive);
  commands_flow_ |= moving;
  // A master that takes a connection back writes the unconfirmed commands ahead of its response,
  // however long they take. Such a link is judged like an established one.
  const bool taken_back = handshake_.ever_accepted() && commands_flow_;
  if (state_.status() != kSockEstablished && age() >= kEstablishLimit && !taken_back) {
    LINK_LOG(log_, kLogInfo,
             "Wait connect established timeout , connect_elapsed = {}, uuid = {}, reconnect = {}",
             age().count(), uuid_, handshake_.ever_accepted());
    owner_.OnHandshakeFailed(kErrorNotEstablished);
  } else if (heartbeat_.TimedOut() && moving && now - last_package_ <= MostSilenceWhileMoving()) {
    // The answer waits behind a long command, which a reset would only begin again. A new
    // heartbeat keeps the master from giving up meanwhile.
    SendHeartBeat(now);
  } else if (heartbeat_.TimedOut()) {
    LINK_LOG(log_, kLogInfo, "Client Heartbeat timeout , times = {}, uuid = {}, reconnect = {}",
             heartbeat_.missed(), uuid_, handshake_.ever_accepted());
    RequestReset();
  }
}

std::chrono::seconds LinkEngine::MostSilenceWhileMoving() const {
  return connection_type() == kKelvoConnectionTurn ? kMostSilenceWhileMovingRelayed
                                                   : kMostSilenceWhileMoving;
}

void LinkEngine::HandleMessage(AbstractConnector& link, CmdData& cmd) {
  if (cmd.header().op() == OpType::kHeartbeatAck) {
    owner_.OnHeartbeatAck(cmd);
  } else if (cmd.header().Is(OpType::kResponse, Cmd::kKeyExchange)) {
    handshake_.HandleKeyReply(link, cmd);
  } else {
    HandleCmd(cmd);
  }
}

void LinkEngine::HandleCmd(CmdData& cmd) {
  if (!PassesOrderFilter(cmd)) return;

  const Header& header = cmd.header();
  const bool request = options_.lenient_about_ops ? header.op() != OpType::kResponse
                                                  : header.op() == OpType::kRequest;
  if (header.Is(OpType::kResponse, Cmd::kMsgAck)) {
    outbox_.Confirm(cmd);
  } else if (header.Is(OpType::kResponse, Cmd::kConnectResp)) {
    HandleConnectResponse(cmd);
  } else if (request && header.cmd() == Cmd::kConnectionClose) {
    HandleClose(cmd);
  } else if (request && header.cmd() == Cmd::kSessionNatInfo) {
    HandleNatInfo(cmd);
  } else if (options_.seeks_direct_link && request &&
             header.cmd() == Cmd::kTurnsrvConnectDirected) {
    direct_.HandleOffer(cmd.body().msg());
  } else {
    owner_.OnCommand(cmd);
  }
}

bool LinkEngine::PassesOrderFilter(const CmdData& cmd) {
  if (IsNeverSequenced(cmd.header().cmd())) return true;
  const OrderVerdict verdict = order_filter_.Check(cmd);
  if (!verdict.sequenced()) return true;
  commands_flow_ = true;

  const char* kind = verdict.priority ? "pri_" : "";
  LINK_LOG(log_, verdict.accepted ? kLogDetail : kLogWarning,
           "{} message, uuid = {}, {}seq = {}, {}handled_seq = {}",
           verdict.accepted ? "Handle" : "Ignore", uuid_, kind, verdict.number, kind,
           verdict.last_accepted);
  outbox_.Post(verdict.MakeAck(uuid_));
  return verdict.accepted;
}

void LinkEngine::HandleConnectResponse(CmdData& cmd) {
  if (!handshake_.HandleConnectResponse(cmd)) return owner_.OnCommand(cmd);
  handshakes_lost_ = 0;
  dialer_.ClearFailures();
  state_.set_status(kSockEstablished);
  owner_.OnEstablished();
}

void LinkEngine::HandleClose(const CmdData& cmd) {
  const Body& body = cmd.body();
  const int reason = body.has_error_code() ? body.error_code() : int{kErrorConnectionClosed};
  LINK_LOG(log_, kLogInfo, "Close positive , reason = {}", reason);
  // The network thread writes no command after this one, though its end is still some way off.
  outbox_.StopTaking(/*refused=*/reason == kErrorBadPackage);
  Close(reason);
}

// The text is of use only to a link that is being punched; otherwise it is dropped.
void LinkEngine::HandleNatInfo(const CmdData& cmd) {
  RudpNatInfo info;
  if (ParseMessage(cmd.body().msg(), info)) return direct_.HandleNatText(info.text());
  LINK_LOG(log_, kLogError, "bad RudpNatInfo");
}

}  // namespace kelvo::core
