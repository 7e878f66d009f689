#pragma once

#include <string>
#include <utility>

#include "kelvo/network_types.h"

namespace kelvo::core {

// One IPv4 address of this host, or the stand-in for a relay. A plain value.
class NetAdaptor {
 public:
  NetAdaptor() = default;
  NetAdaptor(std::string uuid, std::string ip, std::string mask, std::string mac, AdaptorType type,
             bool alive, unsigned link_speed_mbps)
      : uuid_(std::move(uuid)),
        ip_(std::move(ip)),
        mask_(std::move(mask)),
        mac_(std::move(mac)),
        type_(type),
        alive_(alive),
        link_speed_mbps_(link_speed_mbps) {}

  // Whether another device could reach the address: dotted IPv4, neither 0.0.0.0 nor loopback.
  bool IsIpValid() const;

  const std::string& uuid() const { return uuid_; }
  const std::string& ip() const { return ip_; }
  const std::string& mask() const { return mask_; }
  const std::string& mac() const { return mac_; }
  AdaptorType type() const { return type_; }
  // False once the address has left the host.
  bool alive() const { return alive_; }
  // 0 when unknown.
  unsigned link_speed_mbps() const { return link_speed_mbps_; }

  void set_ip(const std::string& ip) { ip_ = ip; }
  void set_mask(const std::string& mask) { mask_ = mask; }
  void set_mac(const std::string& mac) { mac_ = mac; }
  void set_type(AdaptorType type) { type_ = type; }
  void set_alive(bool alive) { alive_ = alive; }

  bool operator==(const NetAdaptor&) const = default;

 private:
  std::string uuid_;
  std::string ip_;
  std::string mask_;
  std::string mac_;
  AdaptorType type_ = kAdaptorGeneric;
  bool alive_ = false;
  unsigned link_speed_mbps_ = 0;
};

}  // namespace kelvo::core
