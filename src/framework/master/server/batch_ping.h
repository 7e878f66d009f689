#pragma once

#include <string>

namespace kelvo::core {

// Gives the supervision a second opinion on a silent servant: does its host still answer pings?
// Pinging needs a privilege that hosts of this library rarely have, so no servant is pinged, there
// is never such an opinion, and silence alone decides.
class BatchPing {
 public:
  struct PingInfo {
    bool has_ping_info = false;
    bool ping_timeout = false;
  };

  void Start() {}
  void Stop() {}
  void AddPingNode(const std::string& /*uuid*/, const std::string& /*ip*/) {}
  void DelPingNode(const std::string& /*uuid*/) {}
  PingInfo GetPingInfoByUUID(const std::string& /*uuid*/) const { return {}; }
};

}  // namespace kelvo::core
