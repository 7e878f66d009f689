#pragma once

#include <utility>

#include "common/net_adaptor.h"
#include "networking/net_protocols/kelvo.pb.h"

namespace kelvo::core {

// One announcement, as LAN discovery hands it to a context. A plain value.
struct BroadcastInfo {
  BroadcastInfo(NetAdaptor heard_on, BroadCastNotify announcement)
      : adaptor(std::move(heard_on)), notify(std::move(announcement)) {}

  NetAdaptor adaptor;
  BroadCastNotify notify;
  // How it came: by SSDP, subnet broadcast or unicast, or by multicast. Neither is set when the
  // master has relayed it.
  bool is_broadcast = false;
  bool is_multicast = false;
};

}  // namespace kelvo::core
