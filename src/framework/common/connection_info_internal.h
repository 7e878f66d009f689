#pragma once

#include <cstdint>
#include <string>

#include "kelvo/records.h"

namespace kelvo::core {

// What a context knows of one connected participant, with its texts uncut.
struct ConnectionInfoInternal {
  KelvoConnectionInfo ToKelvoConnectionInfo() const;
  KelvoConnectionExtraInfo ToKelvoConnectionExtraInfo() const;

  std::string uuid;
  std::string user_id;
  std::string info;
  std::string ip;
  bool self = false;
  bool master = false;
  int32_t proto_ver = 0;
  int32_t os_type = 0;
  int32_t os_version = 0;
  KelvoConnectionType type = kKelvoConnectionDirect;

  // The local adaptor through which the participant is reached.
  std::string adaptor_uuid;
  std::string adaptor_ip;
  std::string adaptor_mask;
  AdaptorType adaptor_type{};

  std::string device_token;
  AdaptorType client_adaptor_type{};
};

}  // namespace kelvo::core
