#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "kelvo/network_types.h"

namespace kelvo::core::SocketUtils {

// One way to reach a master. A plain value.
//
// Its text form is "channel:host:port:tls:extra", as in "0:192.168.1.7:22000:0:", with tls 0 or 1.
// Host and extra are percent-encoded, so the text never holds the "|" and "," that address lists
// are cut at.
class IpAddress {
 public:
  IpAddress() = default;
  // `channel` is a KelvoChannelType, and `ip` may be a host name.
  IpAddress(int channel, std::string ip, int port, std::string extra_info = {});
  // Reads the text form. A malformed text gives the default address.
  explicit IpAddress(std::string_view encoded);

  // The address that is not valid.
  static const IpAddress& DefautInstance();
  // Splits "host:port" or "[host]:port". Anything else gives the default address.
  static IpAddress ParseAddress(std::string_view host_and_port);

  std::string EncodeToString() const;
  std::string EncodeToReadableString() const;

  // Whether there is a host, and a port from 1 to 65535.
  bool IsValid() const;

  // The TLS flag and the last-seen time take no part in equality.
  bool Equals(int channel, std::string_view ip, int port, std::string_view extra_info) const;
  bool Equals(const IpAddress& other) const;
  bool operator==(const IpAddress& other) const { return Equals(other); }

  KelvoChannelType channel() const { return channel_; }
  const std::string& ip() const { return ip_; }
  int port() const { return port_; }
  // On a relay address, the master's WAN id.
  const std::string& extra_info() const { return extra_info_; }
  bool tls() const { return tls_; }
  // When the master was last heard of at this address, since the epoch of its keeper's clock.
  std::chrono::milliseconds last_seen() const { return last_seen_; }

  void set_tls_flag(bool tls) { tls_ = tls; }
  void set_last_seen(std::chrono::milliseconds time) { last_seen_ = time; }

 private:
  KelvoChannelType channel_ = kChannelTcp;
  std::string ip_;
  int port_ = 0;
  std::string extra_info_;
  bool tls_ = false;
  std::chrono::milliseconds last_seen_{0};
};

}  // namespace kelvo::core::SocketUtils
