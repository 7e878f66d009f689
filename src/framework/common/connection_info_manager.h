#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/common/connection_info_internal.h"

namespace kelvo::core {

class NetAdaptor;

// The participants that a context knows to be connected, by uuid. Any thread may call it: `mutex_`
// guards everything, and lookups return copies.
class ConnectionInfoManager {
 public:
  // Creates or refreshes a record. Its adaptor data and device token stay.
  void Add(const std::string& uuid, const std::string& ip, const std::string& info,
           KelvoConnectionType type, bool self, bool master, int proto_ver, int os_type,
           int os_version);

  // Each of these returns false, and changes nothing, when `uuid` has no record.
  bool SetConnectionType(const std::string& uuid, KelvoConnectionType type);
  bool SetConnectionIp(const std::string& uuid, const std::string& ip);
  bool SetAdaptorInfo(const std::string& uuid, const std::shared_ptr<NetAdaptor>& adaptor);
  bool SetConnExtraInfo(const std::string& uuid, const std::string& adaptor_uuid,
                        const std::string& adaptor_ip, const std::string& adaptor_mask,
                        AdaptorType adaptor_type, AdaptorType client_adaptor_type);
  bool SetConnDeviceToken(const std::string& uuid, const std::string& token);
  bool UpdateConnInfo(const std::string& uuid, const std::string& info);

  // Keeps a copy of the record under `user_id`, where it outlives a `Remove`.
  void Bind(const std::string& uuid, const std::string& user_id);
  void Remove(const std::string& uuid);
  void Clear();

  // Whether `uuid` names a connected participant.
  bool Contains(const std::string& uuid) const;
  // How many participants are connected, and their uuids, which the records hold only in part.
  size_t size() const;
  std::vector<std::string> Uuids() const;
  // `key` is a uuid or a bound user id. An unknown one gives a record that is all empty and 0.
  KelvoConnectionInfo Get(const std::string& key) const;
  KelvoConnectionExtraInfo GetExtra(const std::string& key) const;
  // In uuid order.
  std::list<KelvoConnectionInfo> GetAll() const;
  // The uuid last added as the local participant's. `Remove` and `Clear` leave it.
  std::string uuid_self() const;

 private:
  bool Update(const std::string& uuid, const std::function<void(ConnectionInfoInternal&)>& change);
  // Needs `mutex_`.
  const ConnectionInfoInternal* Find(const std::string& key) const;

  mutable std::mutex mutex_;
  std::map<std::string, ConnectionInfoInternal> connections_;
  std::map<std::string, ConnectionInfoInternal> bound_;
  std::string uuid_self_;
};

}  // namespace kelvo::core
