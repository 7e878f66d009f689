#include "framework/master/server/abstract_reconnectable_connection.h"

#include <utility>

#include "common/cmd_data.h"

namespace kelvo::core {

AbstractReconnectableConnection::AbstractReconnectableConnection(std::string uuid, int proto_ver,
                                                                 int os_type, int os_version)
    : origin_uuid_(std::move(uuid)),
      proto_ver_(proto_ver),
      os_type_(os_type),
      os_version_(os_version) {
  set_connection_info(ReconnectableConnectionInfo::WithoutLink());
}

std::string AbstractReconnectableConnection::GetUUID() const {
  std::lock_guard lock(identity_mutex_);
  return uid_.empty() ? origin_uuid_ : uid_;
}

void AbstractReconnectableConnection::CopyUUIDTo(std::string& id) const {
  std::lock_guard lock(identity_mutex_);
  id = uid_.empty() ? origin_uuid_ : uid_;
}

void AbstractReconnectableConnection::SetUID(const std::string& uid) {
  std::lock_guard lock(identity_mutex_);
  uid_ = uid;
}

std::string AbstractReconnectableConnection::GetRemoteIp() const {
  std::lock_guard lock(identity_mutex_);
  return remote_ip_;
}

void AbstractReconnectableConnection::set_remote_ip(const std::string& ip) {
  std::lock_guard lock(identity_mutex_);
  remote_ip_ = ip;
}

AbstractReconnectableConnection::Arrival AbstractReconnectableConnection::connection_info() const {
  std::lock_guard lock(identity_mutex_);
  return connection_info_;
}

void AbstractReconnectableConnection::set_connection_info(ReconnectableConnectionInfo info) {
  auto arrival = std::make_shared<const ReconnectableConnectionInfo>(std::move(info));
  std::lock_guard lock(identity_mutex_);
  connection_info_ = std::move(arrival);
}

KelvoConnectionType AbstractReconnectableConnection::connection_type() const {
  return connection_info()->relayed() ? kKelvoConnectionTurn : kKelvoConnectionDirect;
}

std::string AbstractReconnectableConnection::info() const {
  std::lock_guard lock(identity_mutex_);
  return info_;
}

void AbstractReconnectableConnection::set_info(const std::string& info) {
  std::lock_guard lock(identity_mutex_);
  info_ = info;
}

void AbstractReconnectableConnection::Readdress(CmdData& cmd, const std::string& target) {
  cmd.clear_crypt_peerkey();
  cmd.body().clear_targets();
  cmd.body().add_targets(target);
}

}  // namespace kelvo::core
