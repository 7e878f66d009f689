#pragma once

#include <optional>
#include <utility>

#include "common/net_adaptor.h"
#include "networking/net_protocols/discovery_carrier.h"
#include "networking/net_protocols/kelvo.pb.h"

namespace kelvo::core {

// One announcement, as LAN discovery hands it to a context. A plain value.
struct BroadcastInfo {
  BroadcastInfo(NetAdaptor heard_on, BroadCastNotify announcement)
      : adaptor(std::move(heard_on)), notify(std::move(announcement)) {}
  BroadcastInfo(NetAdaptor heard_on, BroadCastNotify announcement, Carrier heard_by)
      : BroadcastInfo(std::move(heard_on), std::move(announcement)) {
    carrier = heard_by;
    is_multicast = heard_by == Carrier::kMulticast;
    is_broadcast = !is_multicast;
  }

  NetAdaptor adaptor;
  BroadCastNotify notify;
  // How it came. None of these is set when the master has relayed it.
  std::optional<Carrier> carrier;
  // Whether it came by SSDP, subnet broadcast or unicast, or else by multicast.
  bool is_broadcast = false;
  bool is_multicast = false;
};

}  // namespace kelvo::core
