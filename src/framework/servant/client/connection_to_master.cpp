#include "framework/servant/client/connection_to_master.h"

#include "common/utils.h"
#include "framework/servant/client/link_engine.h"
#include "kelvo/config_manager.h"

namespace kelvo::core {
namespace {

constexpr std::chrono::milliseconds kMaxWaitForEnd{3100};

}  // namespace

ConnectionToMaster::ConnectionToMaster(LinkServices& services, LinkOptions options)
    : services_(services), engine_(new LinkEngine(services, *this, std::move(options))) {}

ConnectionToMaster::~ConnectionToMaster() = default;

void ConnectionToMaster::StartAt(const std::optional<LinkTarget>& chosen, int none_reason) {
  if (chosen) {
    target_.write(*chosen);
    LINK_LOG(engine_->log(), kLogInfo, "JudgeAvailableMaster , got addr = {}|{}:{}, turnid = {}",
             chosen->channel, chosen->ip, chosen->port, chosen->turn_id);
  } else {
    LINK_LOG(engine_->log(), kLogInfo, "JudgeAvailableMaster no available addr");
    CloseByReason(none_reason);
  }
  engine_->Start();
}

void ConnectionToMaster::Close() { engine_->Close(); }

void ConnectionToMaster::CloseByReason(int reason) { engine_->Close(reason); }

void ConnectionToMaster::CloseForStop() {
  engine_->outbox().EndAsStopped();
  CloseByReason(kErrorStopped);
}

void ConnectionToMaster::WaitForClose() { WaitForEnd("WaitForClosed"); }

void ConnectionToMaster::WaitForClear() { WaitForEnd("WaitForClear"); }

void ConnectionToMaster::WaitForEnd(const char* name) {
  if (engine_->OnNetworkThread()) return;
  const auto ended = [this] { return closed_called(); };
  if (engine_->state().Await(ended, zemba::Clock::now() + kMaxWaitForEnd)) return;

  const LinkLog& log = engine_->log();
  LINK_LOG(log, log.style.giving_up, "{} timeout, uuid = {}", name, engine_->uuid());
}

void ConnectionToMaster::Join() { engine_->Join(); }

bool ConnectionToMaster::send(OutgoingCommand command, HopCallback done) {
  return isConnected() && engine_->outbox().Send(std::move(command), std::move(done));
}

void ConnectionToMaster::PushToPendingCallbackQueue(const CmdData& cmd,
                                                    std::chrono::seconds delay) {
  engine_->HandleLater(cmd, delay);
}

std::string ConnectionToMaster::GetConnUUID() const { return engine_->uuid(); }

KelvoConnectionType ConnectionToMaster::GetConnectionType() const {
  return engine_->connection_type();
}

bool ConnectionToMaster::relayed() const { return engine_->outbox().relayed(); }

std::shared_ptr<NetAdaptor> ConnectionToMaster::adaptor() const {
  return engine_->handshake().adaptor();
}

bool ConnectionToMaster::IsConnectionEstablished() const {
  return engine_->state().status() == kSockEstablished;
}

bool ConnectionToMaster::isConnected() const {
  return engine_->state().status() != kSockIdle && !closed_called();
}

bool ConnectionToMaster::closed_called() const { return engine_->state().ended(); }

int ConnectionToMaster::closed_reason() const {
  const std::optional<int> reason = engine_->state().close_reason();
  if (was_available_) return reason.value_or(kErrorConnectionClosed);
  // A failure must never read as a success.
  const int failure = reason.value_or(failed_errorcode_);
  return failure != kErrorNone ? failure : int{kErrorNotEstablished};
}

LinkOwner::Redial ConnectionToMaster::GiveUpDialing(const DialFailure& failure, int reason) {
  LINK_LOG(engine_->log(), engine_->log().style.giving_up,
           "Client connect failed, target = {}:{}@{} , uuid = {}, errmsg = {}, retry_times = {}, "
           "give up",
           failure.target.ip, failure.target.port, failure.target.channel, engine_->uuid(),
           failure.error, failure.attempts);
  CloseByReason(reason);
  return std::nullopt;
}

LinkOwner::Redial ConnectionToMaster::OnHandshakeLost(int in_a_row) {
  const Utils::RetryDecision decision = Utils::RetryFactor(*services_.config().Lock(), in_a_row);
  const std::chrono::milliseconds time_left = LinkEngine::kEstablishLimit - engine_->age();
  if (!engine_->handshake().ever_accepted() && time_left <= decision.next_delay) {
    engine_->state().Pause(time_left);
    CloseByReason(kErrorNotEstablished);
  } else if (!decision.retry) {
    CloseByReason(kErrorTimeout);
  } else {
    return decision.next_delay;
  }
  return std::nullopt;
}

// Raised before the commands that follow the response are handed on, so that a host hears of the
// connection ahead of anything that comes over it.
void ConnectionToMaster::OnEstablished() {
  if (!was_available_) BecomeAvailable();
}

void ConnectionToMaster::OnTick() {
  if (!IsConnectionEstablished() || !was_available_) return;

  const KelvoConnectionType type = GetConnectionType();
  if (type == reported_type_) return;
  LINK_LOG(engine_->log(), kLogInfo, "Connectionchanged , from {} to {}", reported_type_, type);
  reported_type_ = type;
  ReportChanged(type);
}

void ConnectionToMaster::BecomeAvailable() {
  LINK_LOG(engine_->log(), kLogInfo, "Connection established");
  reported_type_ = GetConnectionType();
  if (services_.IsRunning()) {
    ReportAvailable(reported_type_);
  } else {
    LINK_LOG(engine_->log(), kLogInfo, "Connected , but needconnected = false");
    Close();
  }
  was_available_ = true;
  engine_->state().Notify();
}

void ConnectionToMaster::OnEnded() {
  LINK_LOG(engine_->log(), kLogInfo,
           "OnConnectionClosed begin , needcall = {} , failed_errorcode = {}, closed_reason = {}, "
           "remoteIp={}",
           was_available(), failed_errorcode_.load(),
           engine_->state().close_reason().value_or(kErrorConnectionClosed), GetRemoteIp());
  ReportEnd(closed_reason());
  LINK_LOG(engine_->log(), kLogInfo, "OnConnectionClosed end, remoteIp={}", GetRemoteIp());
}

}  // namespace kelvo::core
