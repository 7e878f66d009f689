#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "framework/common/master_info_internal.h"
#include "kelvo/zemba/logger.h"

namespace kelvo::core {

class LanConfig;

// The record with which the master describes itself. Any thread may call it, and none ever waits
// for another's work: `mutex_` guards every member, and readers get copies.
class SelfMasterInfo {
 public:
  using IpAddress = SocketUtils::IpAddress;

  void set_uuid(const std::string& master_id);
  void SetTexts(const std::string& code, const std::string& info);
  void AddAddress(const IpAddress& address);
  void RemoveAddress(const IpAddress& address);
  // Forgets the texts and the addresses.
  void Clear();

  // The record as the application gave it.
  MasterInfoInternal stored() const;
  std::vector<IpAddress> addresses() const { return stored().ip_addresses(); }
  // The record as others get it, with its texts whole: where `lan` says so, its info text also
  // describes the AirPlay receiver.
  MasterInfoInternal Published(const LanConfig& lan, const LoggerPtr& logger);

 private:
  mutable std::mutex mutex_;
  MasterInfoInternal record_;
  std::string airplay_logged_info_;
};

}  // namespace kelvo::core
