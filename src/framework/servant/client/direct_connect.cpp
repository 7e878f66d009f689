#include "framework/servant/client/direct_connect.h"

#include <algorithm>
#include <utility>

#include "common/messages.pb.h"
#include "common/proto_utils.h"
#include "framework/servant/client/link_engine.h"
#include "kelvo/config_manager.h"

namespace kelvo::core {

DirectConnect::DirectConnect(LinkEngine& engine, LinkServices& services, LinkOwner& owner)
    : engine_(engine), services_(services), owner_(owner) {
  Configure(services.config().remote());
}

void DirectConnect::Configure(const RemoteConfig& remote) {
  rudp_enabled_ = remote.direct_connect();
}

void DirectConnect::HandleOffer(const std::string& message) {
  addresses_.clear();
  first_for_offer_ = attempts_.size();
  DirectConnectAddrs offer;
  // A master offers its own few addresses. Millions of empty ones in a long offer would each cost a
  // text, so one longer than a master reads from its servants is taken as one that does not parse.
  if (!ParsePeerMessage(message, offer)) {
    LINK_LOG(engine_.log(), kLogError, "bad DirectConnectAddrs");
    return;
  }
  for (int i = 0; i < std::min(offer.ips_size(), offer.ports_size()); ++i) {
    addresses_.push_back({.ip = offer.ips(i), .port = offer.ports(i)});
  }
  if (addresses_.empty()) {
    LINK_LOG(engine_.log(), kLogWarning, "TURNSRV_CONNECTDIRECTED DirectConnectAddrs is empty");
  }
}

void DirectConnect::HandleNatText(const std::string& text) {
  if (!attempts_.empty()) attempts_.back()->RecvZqNatCmd(text);
}

void DirectConnect::Tick(zemba::TimePoint now) {
  if (WantsAttempt() && (!last_start_ || now - *last_start_ >= kPacing)) HandleNAT(now);
}

std::optional<zemba::TimePoint> DirectConnect::next_due(zemba::TimePoint now) const {
  if (!last_start_ || *last_start_ + kPacing <= now) return std::nullopt;
  return *last_start_ + kPacing;
}

bool DirectConnect::WantsAttempt() const {
  if (addresses_.empty() || attempts_.size() == kMaxAttempts) return false;
  // In this order, as an attempt announces its switch before it ends.
  if (!attempts_.empty() && attempts_.back()->running()) return false;
  if (engine_.dialer().switch_pending()) return false;

  const KelvoChannelType channel = engine_.dialer().channel_in_use();
  if (channel == kChannelTcp) return rudp_enabled_;
  const bool offer_served = std::any_of(attempts_.begin() + first_for_offer_, attempts_.end(),
                                        [](const auto& attempt) { return attempt->succeeded(); });
  return _ConnectorFactory::IsTurnConnector(channel) && !offer_served;
}

void DirectConnect::HandleNAT(zemba::TimePoint now) {
  last_start_ = now;
  std::vector<std::string> ips;
  for (const LinkTarget& address : addresses_) ips.push_back(address.ip);
  owner_.OnDirectAttempt(ips);

  DirectAttempt::Plan plan = MakePlan();
  std::lock_guard lock(mutex_);
  if (!cancelled_) attempts_.push_back(std::make_unique<DirectAttempt>(engine_, std::move(plan)));
}

DirectAttempt::Plan DirectConnect::MakePlan() const {
  const auto send = [this](const std::string& nat_info) {
    owner_.SendNatInfo({.sid = services_.CreateSessionID(),
                        .cmd = Cmd::kSessionNatInfo,
                        .targets = {services_.master_id()},
                        .data = nat_info});
  };
  return {.addresses = addresses_,
          .connector_options = {.config = services_.config(),
                                .logger = engine_.log().logger,
                                .log_directory = services_.log_path_utf8(),
                                .nat_signalling = {services_.master_id(), send}},
          .key = engine_.handshake().server_key(),
          .rudp_enabled = rudp_enabled_};
}

void DirectConnect::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (!attempts_.empty()) attempts_.back()->Cancel();
}

void DirectConnect::Join() {
  std::vector<std::unique_ptr<DirectAttempt>> ended;  // Joined after the lock is released.
  std::lock_guard lock(mutex_);
  ended.swap(attempts_);
}

}  // namespace kelvo::core
