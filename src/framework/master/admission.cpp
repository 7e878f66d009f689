#include "framework/master/admission.h"

#include <utility>

#include "framework/master/kelvo_master_connection.h"

namespace kelvo::core {
namespace {

// Assumed of a servant that does not say.
constexpr int kDefaultOsType = 1;

bool IsOpen(const LogicalConnectionPtr& connection) {
  return connection && !connection->IsClosedByLogic(zemba::Clock::now());
}

std::string DescribeSubChannel(const JoinRequest& request) {
  return fmt::format(
      "uuid={}, parent_uuid={}, addr={},connection_key={}, adaptor={}, device_token={}",
      request.fields.uuid(), request.fields.parent_uuid(), RemoteAddress(*request.link),
      request.link->GetConnectionKey(), request.arrival.adaptor_uuid, request.masked_token());
}

}  // namespace

Admission::Admission(LoggerPtr logger, const MasterSelf& master, const ConfigManager& config,
                     ConnectionTable& connections, ReconnectListener& reconnects)
    : logger_(std::move(logger)),
      master_(master),
      config_(config),
      connections_(connections),
      reconnects_(reconnects) {}

bool Admission::Admit(const JoinRequest& request) {
  // It may have closed while its request waited behind others' packages: at the join deadline, for
  // want of descriptors or by its relay. A servant taken on it would be deaf, and a resumed one
  // would lose the link that it has.
  if (request.link->IsClosed()) {
    KELVO_LOG(logger_, kLogWarning, "Ingore connect req , link closed, {}", request.Describe());
    return false;
  }
  const std::string& uuid = request.fields.uuid();
  if (uuid == KelvoMasterConnection::kUuid || uuid == master_.own_id()) {
    KELVO_LOG(logger_, kLogWarning, "Refuse connect req , uuid of the master, {}",
              request.Describe());
    return false;
  }
  const LogicalConnectionPtr known = connections_.Find(uuid);
  if (known && !IsOwnedBy(*known, request)) return false;
  return request.fields.has_parent_uuid() ? OnSubChanConnected(request, known)
                                          : OnConnected(request, known);
}

bool Admission::OnConnected(const JoinRequest& request, const LogicalConnectionPtr& known) {
  const ConnectReq& fields = request.fields;
  if (!known && !fields.reconnect()) {
    KELVO_LOG(logger_, kLogInfo, "Get first connect req , {}, userinfo = {}, device_token = {}",
              request.Describe(), fields.info(), request.masked_token());
    const auto connection =
        Create(request, fields.has_os_type() ? fields.os_type() : kDefaultOsType);
    connection->set_info(fields.info());
    connections_.Add(connection);
    return true;
  }
  if (!IsOpen(known)) {
    KELVO_LOG(logger_, kLogWarning, "Ingore reconnect req , alredy closed, {}, device_token = {}",
              request.Describe(), request.masked_token());
    return false;
  }

  if (fields.reconnect()) {
    KELVO_LOG(logger_, kLogInfo, "Get reconnect req , {}, device_token = {}", request.Describe(),
              request.masked_token());
  } else {
    // The servant never saw the response to its first request.
    KELVO_LOG(logger_, kLogWarning,
              "Get first connect req, but it's a reconnect req, {}, userinfo = {}, "
              "device_token = {}",
              request.Describe(), fields.info(), request.masked_token());
    known->set_info(fields.info());
  }
  known->SetPhysicalConnection(request.link, request.arrival);
  reconnects_.OnLogicConnectionReconnect(known);
  return true;
}

bool Admission::OnSubChanConnected(const JoinRequest& request, const LogicalConnectionPtr& known) {
  const ConnectReq& fields = request.fields;
  if (!fields.reconnect()) {
    const LogicalConnectionPtr parent = connections_.Find(fields.parent_uuid());
    if (!IsOpen(parent) || !IsOwnedBy(*parent, request)) return false;
    if (!known) {
      KELVO_LOG(logger_, kLogInfo, "[STREAMCHAN] Get connect req, {}", DescribeSubChannel(request));
      const auto connection = Create(request, fields.os_type());
      connection->SetParentConn(parent);
      connections_.Add(connection);
      return true;
    }
  }
  if (!IsOpen(known)) {
    KELVO_LOG(logger_, kLogWarning, "[STREAMCHAN] Ignore reconnect req, already closed, {}",
              DescribeSubChannel(request));
    return false;
  }

  if (fields.reconnect()) {
    KELVO_LOG(logger_, kLogInfo, "[STREAMCHAN] Get reconnect req, {}", DescribeSubChannel(request));
  } else {
    KELVO_LOG(logger_, kLogWarning, "[STREAMCHAN] Get connect req, but it's an reconnect,{}",
              DescribeSubChannel(request));
  }
  known->SetPhysicalConnection(request.link, request.arrival);
  return true;
}

LogicalConnectionPtr Admission::Create(const JoinRequest& request, int os_type) const {
  const ConnectReq& fields = request.fields;
  auto connection = std::make_shared<ReconnectableConnection>(
      logger_, config_.remote(), fields.uuid(), fields.proto_ver(), os_type, fields.os_version());
  connection->SetPhysicalConnection(request.link, request.arrival);
  return connection;
}

bool Admission::IsOwnedBy(const ReconnectableConnection& connection,
                          const JoinRequest& request) const {
  if (connection.connection_info()->device_token == request.arrival.device_token) return true;
  KELVO_LOG(logger_, kLogWarning, "Refuse connect req , not the device token of {}, {}",
            connection.GetOriginUUID(), request.Describe());
  return false;
}

}  // namespace kelvo::core
