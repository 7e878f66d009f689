#include "framework/servant/client/direct_attempt.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/socket_utils.h"
#include "framework/servant/client/connectors/rudp_connector.h"
#include "framework/servant/client/link_engine.h"
#include "zemba/thread_owner.h"

namespace kelvo::core {

DirectAttempt::DirectAttempt(LinkEngine& engine, Plan plan)
    : engine_(engine), plan_(std::move(plan)) {
  try {
    thread_ = zemba::ThreadOwner::StartThread([this] {
      bool succeeded = false;
      Contain(engine_.log(), "DirectAttempt", [&] { succeeded = Run(); });
      outcome_ = succeeded ? Outcome::kSucceeded : Outcome::kFailed;
    });
  } catch (const std::system_error&) {
    outcome_ = Outcome::kFailed;
  }
}

DirectAttempt::~DirectAttempt() {
  Cancel();
  if (thread_.joinable()) thread_.join();
}

void DirectAttempt::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (connector_) connector_->Cancel();
}

void DirectAttempt::RecvZqNatCmd(const std::string& text) {
  std::lock_guard lock(mutex_);
  auto* punching = dynamic_cast<RUDPConnector*>(connector_.get());
  if (punching && punching->nat_state() == RUDPConnector::kNatInitial) punching->RecvZqNatCmd(text);
}

bool DirectAttempt::Run() {
  PutOwnSubnetsFirst();
  if (plan_.rudp_enabled) return TryRudp() || (relayed() && TryTcp());
  return relayed() && (TryTcp() || (plan_.rudp_enabled && TryRudp()));
}

void DirectAttempt::PutOwnSubnetsFirst() {
  const std::vector<std::string> local_ips = SocketUtils::GetLocalIps();
  std::stable_partition(
      plan_.addresses.begin(), plan_.addresses.end(),
      [&](const LinkTarget& address) { return SocketUtils::SharesFirst3(address.ip, local_ips); });
}

bool DirectAttempt::TryRudp() {
  LinkTarget target = plan_.addresses.front();
  target.channel = kChannelRudp;
  LINK_LOG(engine_.log(), kLogInfo, "try rudp dcaddr {}:{}", target.ip, target.port);
  const std::shared_ptr<AbstractConnector> link = Connect(target);
  if (!link) return false;

  // `connector_` keeps its reference, so that the network thread never has to wait for the RUDP
  // core to stop when it drops the link.
  engine_.dialer().HandOver(link, kChannelRudp);
  LINK_LOG(engine_.log(), kLogInfo, "rudp connect success");
  return true;
}

// The trial only shows that the address answers; the network thread dials it anew.
bool DirectAttempt::TryTcp() {
  for (const LinkTarget& address : plan_.addresses) {
    if (engine_.state().closed()) break;
    LINK_LOG(engine_.log(), kLogInfo, "try tcp dcaddr {}:{}", address.ip, address.port);
    if (!Connect(address)) continue;

    Track(nullptr);
    engine_.dialer().Redirect(address);
    LINK_LOG(engine_.log(), kLogInfo, "found available dcaddr {}:{}", address.ip, address.port);
    return true;
  }
  return false;
}

std::shared_ptr<AbstractConnector> DirectAttempt::Connect(const LinkTarget& target) {
  auto connector = _ConnectorFactory::CreateConnector(target, plan_.connector_options);
  if (plan_.key) connector->set_server_key(*plan_.key);
  if (Track(connector) && connector->Connect()) return connector;

  connector->Close();
  Track(nullptr);
  return nullptr;
}

// Makes `connector` the one that a cancellation reaches; false when that has come already. The
// former one dies with the argument, outside the lock.
bool DirectAttempt::Track(std::shared_ptr<AbstractConnector> connector) {
  std::lock_guard lock(mutex_);
  connector_.swap(connector);
  return !cancelled_;
}

bool DirectAttempt::relayed() const { return engine_.connection_type() == kKelvoConnectionTurn; }

}  // namespace kelvo::core
