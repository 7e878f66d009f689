#pragma once

#include <string>

#include "common/crypto.h"
#include "kelvo/network_types.h"

namespace kelvo::core {

// How a servant arrived on one physical link. A plain value; a reconnect brings a new one.
struct ReconnectableConnectionInfo {
  // The record of a connection that has no link, such as the master's own.
  static ReconnectableConnectionInfo WithoutLink() {
    const std::string none = "masteradaptorid";
    return {.adaptor_uuid = none, .adaptor_mask = none, .adaptor_ip = none, .remote_ip = none};
  }

  bool relayed() const { return adaptor_type == kAdaptorTurnRelay; }

  // The master's adaptor.
  std::string adaptor_uuid;
  std::string adaptor_mask;
  std::string adaptor_ip;
  // The address that the servant reports for itself, or else the one its link shows.
  std::string remote_ip;
  // Known to the servant's process and the master alone, so it proves who is reconnecting.
  std::string device_token;
  AdaptorType adaptor_type = kAdaptorUnknown;
  AdaptorType client_adaptor_type = kAdaptorUnknown;
  // Whether the link has exchanged keys; only then is `peer_key` valid.
  bool crypt = false;
  crypto::peerkey_s peer_key;
};

}  // namespace kelvo::core
