#include "framework/master/connection_supervisor.h"

#include <algorithm>
#include <utility>

#include "common/proto_utils.h"

namespace kelvo::core {
namespace {

using std::chrono::seconds;

constexpr seconds kStatusLogInterval{11};
// The session counts as congested when more than one in this many connections is.
constexpr int kCongestedShare = 3;

// A link that still receives bytes is in the middle of a long package, and gets time to end it.
bool IsClientInActive(const ReconnectableConnection& connection, seconds limit,
                      zemba::TimePoint now) {
  if (connection.Silence(now) <= limit) return false;
  const LinkPtr link = connection.GetPhysicalConnection();
  return !link || link->IsTimeout(now);
}

int Count(const CongesReport& report, KelvoNetworkStatus status) {
  return static_cast<int>(
      std::ranges::count(report.clients(), static_cast<uint32_t>(status), &Conges::congesstatus));
}

}  // namespace

ConnectionSupervisor::ConnectionSupervisor(LoggerPtr logger, ConfigManager& config,
                                           ConnectionTable& connections,
                                           const ParticipantDirectory& directory,
                                           GlobalState& state)
    : logger_(std::move(logger)),
      config_(config),
      connections_(connections),
      directory_(directory),
      state_(state) {}

void ConnectionSupervisor::CheckTimeout(zemba::TimePoint now) {
  const SilenceLimits limits = SilenceLimits::From(*config_.Lock());
  CongesReport report;
  connections_.RemoveIf([&](ReconnectableConnection& connection) {
    if (connection.IsClosedByLogic(now)) return true;
    const Health health = Examine(connection, limits, now);
    Conges& entry = *report.add_clients();
    entry.set_id(connection.GetUUID());
    entry.set_congesstatus(health.status);
    if (health.hopeless) connection.Close(kErrorHeartbeatTimeout);
    return health.hopeless;
  });

  if (report.clients().empty()) {
    conges_reported_ = true;
  } else {
    Publish(report, now);
  }
}

ConnectionSupervisor::Health ConnectionSupervisor::Examine(
    const ReconnectableConnection& connection, const SilenceLimits& limits, zemba::TimePoint now) {
  const bool relayed = connection.connection_info()->relayed();
  const bool inactive =
      IsClientInActive(connection, relayed ? limits.relay_inactive : limits.lan_inactive, now);
  if (!inactive && connection.Silence(now) <= limits.heavy) {
    return {connection.IsCongestion() ? kKelvoNetworkCongested : kKelvoNetworkNormal, false};
  }

  const auto silence = std::chrono::floor<seconds>(connection.Silence(now));
  if (silence > (relayed ? kRelaySilenceCap : kLanSilenceCap)) {
    KELVO_LOG(logger_, kLogWarning, "Congestion and inactive , uuid = {}, last_hb = {}, ",
              connection.GetUUID(), silence.count());
    return {kKelvoNetworkUnresponsive, true};
  }
  return {kKelvoNetworkUnresponsive, inactive && IsUnreachable(connection, silence)};
}

bool ConnectionSupervisor::IsUnreachable(const ReconnectableConnection& connection,
                                         seconds silence) {
  const std::string id = connection.GetUUID();
  if (connection.connection_info()->relayed()) {
    KELVO_LOG(logger_, kLogWarning, "Heartbeat timeout, isturn = true, uuid = {}, last_hb = {}", id,
              silence.count());
    return true;
  }
  const auto ping = connections_.batch_ping().GetPingInfoByUUID(connection.GetOriginUUID());
  KELVO_LOG(logger_, kLogWarning,
            "Heartbeat timeout, uuid = {}, last_hb = {}, haspinginfo = {}, pingtimeout = {}", id,
            silence.count(), ping.has_ping_info, ping.ping_timeout);
  KELVO_LOG(logger_, kLogWarning,
            "==========client {} hb timeout, last hb is {} secs ago, pinginfo {} , pingtimeout {}",
            id, silence.count(), ping.has_ping_info, ping.ping_timeout);
  return !ping.has_ping_info || ping.ping_timeout;
}

void ConnectionSupervisor::Publish(const CongesReport& report, zemba::TimePoint now) {
  const int total = report.clients_size();
  const int light = Count(report, kKelvoNetworkCongested);
  const int heavy = Count(report, kKelvoNetworkUnresponsive);
  const bool congested = light + heavy > 0;
  if (congested || conges_reported_) {
    CmdData cmd(OpType::kRequest, Cmd::kCongesReport, "", SerializeMessage(report));
    if (const ParticipantPtr teacher = directory_.get_connection(directory_.GetTeacher())) {
      teacher->SendMsg(cmd);
    }
  }
  conges_reported_ = congested;

  static constinit Throttle status_line(kStatusLogInterval);
  if (status_line.Allows(now)) {
    const auto level = congested ? kLogWarning : kLogInfo;
    KELVO_LOG(logger_, level,
              "Clients status report, inconges/total = {}/{} , light_num = {} , heavy_num = {}",
              light + heavy, total, light, heavy);
  }
  state_.is_light_congestion(light > total / kCongestedShare);
  state_.is_heavy_congestion(heavy > total / kCongestedShare);
}

}  // namespace kelvo::core
