// The life of a LinkEngine, from its start to its end.
#include "framework/servant/client/link_engine.h"

#include <system_error>

#include "kelvo/config_manager.h"
#include "zemba/thread_owner.h"
#include "zemba/uuid.h"

namespace kelvo::core {
namespace {

constexpr int kUnheardChunk = 16 * 1024;

bool WriteWhole(AbstractConnector& link, std::string_view bytes, zemba::TimePoint deadline) {
  while (!bytes.empty()) {
    const int taken = link.Send(bytes.data(), static_cast<int>(bytes.size()));
    if (taken < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(taken));
    if (taken > 0) continue;

    const int64_t left_ms = zemba::ToMilliseconds(deadline - zemba::Clock::now());
    if (left_ms <= 0) return false;
    link.Select(/*write=*/true, static_cast<int>(left_ms));
    // Unread bytes would end every wait at once, and nobody is left to hear them.
    char unheard[kUnheardChunk];
    link.RecvBytes(unheard, kUnheardChunk);
  }
  return true;
}

}  // namespace

LinkEngine::LinkEngine(LinkServices& services, LinkOwner& owner, LinkOptions options)
    : services_(services),
      owner_(owner),
      options_(std::move(options)),
      uuid_(options_.uuid_prefix + sole::uuid4().str()),
      log_{services.logger(), options_.log_style},
      state_(services),
      dialer_(state_, owner, log_, {services.config(), log_.logger, uuid_}, options_.first_channel),
      outbox_(uuid_, services, log_, dialer_),
      heartbeat_(services.config().remote()),
      handshake_(uuid_, options_, log_, owner, outbox_, heartbeat_),
      direct_(*this, services, owner) {}

void LinkEngine::Start() {
  try {
    std::lock_guard lock(thread_mutex_);
    if (!joined_) {
      thread_ = zemba::ThreadOwner::StartThread([this] { NetworkThread(); });
      return;
    }
  } catch (const std::system_error& error) {
    LINK_LOG(log_, kLogError, "NetworkThread not started, reason = {}", error.what());
  }
  Clear();
}

void LinkEngine::Close(std::optional<int> reason) {
  state_.Close(reason, options_.last_close_wins);
  dialer_.Cancel();
  direct_.Cancel();
}

void LinkEngine::Join() {
  Close();
  if (OnNetworkThread()) return;
  std::lock_guard lock(thread_mutex_);
  joined_ = true;
  if (thread_.joinable()) thread_.join();
  direct_.Join();
}

void LinkEngine::LoadRemoteConfig() {
  const RemoteConfig remote = services_.config().remote();
  heartbeat_.Configure(remote);
  direct_.Configure(remote);
}

void LinkEngine::RequestReset() {
  reset_requested_ = true;
  dialer_.Wake();
}

void LinkEngine::HandleLater(CmdData cmd, std::chrono::milliseconds delay) {
  outbox_.SetCryptKey(cmd);
  timers_.AddTimeoutFun(
      [this, cmd = std::move(cmd)]() mutable {
        HandleCmd(cmd);
        return 0;
      },
      delay);
  dialer_.Wake();
}

std::chrono::milliseconds LinkEngine::age() const {
  const zemba::TimePoint now = zemba::Clock::now();
  return std::chrono::floor<std::chrono::milliseconds>(now - first_link_time_.value_or(now));
}

void LinkEngine::NetworkThread() {
  thread_id_ = std::this_thread::get_id();
  Contain(log_, "NetworkThread", [this] { KeepLinksUp(); });
  Contain(log_, "NetworkThread", [this] { SayGoodbye(); });
  Clear();
  // The system may give the id to a later thread.
  thread_id_ = std::thread::id();
}

void LinkEngine::KeepLinksUp() {
  while (!state_.ShouldEnd() && CreateConnector()) {
    Serve(*dialer_.connector());
    if (state_.ShouldEnd()) return;

    const bool switching = dialer_.switch_pending();
    if (reset_requested_ || switching) LINK_LOG(log_, kLogInfo, "Tcp reset, uuid = {}", uuid_);
    const bool handshake_lost = state_.status() != kSockEstablished && !switching;
    state_.set_status(kSockBroken);
    dialer_.Drop();
    if (handshake_lost && !PauseBeforeRedial()) return;
  }
}

KelvoConnectionType LinkEngine::connection_type() const {
  return _ConnectorFactory::ConvertToConnectionType(channel_);
}

bool LinkEngine::CreateConnector() {
  state_.set_status(kSockConnecting);
  if (!dialer_.Dial()) return false;

  reset_requested_ = false;
  commands_flow_ = false;
  owner_.OnDialed();
  channel_ = dialer_.channel_in_use();
  outbox_.FitToLink();

  const zemba::TimePoint now = zemba::Clock::now();
  if (!first_link_time_) first_link_time_ = now;
  handshake_.Begin(*dialer_.connector(), now);
  state_.set_status(kSockConnected);
  return true;
}

// A peer that accepts links only to drop them would otherwise be redialed without a pause.
bool LinkEngine::PauseBeforeRedial() {
  const LinkOwner::Redial pause = owner_.OnHandshakeLost(++handshakes_lost_);
  return pause && state_.Pause(*pause, [this] { return dialer_.switch_pending(); });
}

// The goodbye passes the queue by, so that neither a backlog nor a full link holds it up.
void LinkEngine::SayGoodbye() {
  AbstractConnector* link = dialer_.connector();
  if (!options_.says_goodbye || link == nullptr) return;

  CmdData goodbye(OpType::kRequest, Cmd::kConnectionClose);
  goodbye.body().add_targets(services_.master_id());
  outbox_.SetCryptKey(goodbye);
  const std::string bytes = goodbye.Serialize();
  const zemba::TimePoint deadline = zemba::Clock::now() + kGoodbyeLinger;
  // In the middle of another message the goodbye would be taken for a part of that.
  if (!bytes.empty() && WriteWhole(*link, outbox_.rest_of_message(), deadline) &&
      WriteWhole(*link, bytes, deadline)) {
    std::this_thread::sleep_for(kGoodbyeLinger);
  }
}

void LinkEngine::Clear() {
  Close();
  state_.set_status(kSockClosed);
  dialer_.Drop();
  Contain(log_, "OnConnectionClosed", [this] { owner_.OnEnded(); });
  outbox_.Clear();
  state_.MarkEnded();
}

}  // namespace kelvo::core
