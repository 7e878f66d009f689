#pragma once

#include <string>

#include "framework/servant/client/link_log.h"
#include "kelvo/network_types.h"

namespace kelvo::core {

// The settings of a LinkEngine. The defaults are those of the control connection.
struct LinkOptions {
  // A random uuid follows it in the connection's own id.
  const char* uuid_prefix = "uuid_";
  // The servant's own text, for the connect request.
  std::string info{};
  // The kind of link that the first dial is expected to make, which counts as the link in use
  // until it is dialled.
  KelvoChannelType first_channel = kChannelTcp;
  LinkLogStyle log_style{};

  // Whether what is sent after the key exchange is enciphered.
  bool encrypts = true;
  // Whether the connect request goes out even if the key exchange is not answered.
  bool reaches_keyless_masters = true;
  // Whether a master that refuses the session counts as having accepted the link.
  bool tolerates_refusal = false;
  bool sends_heartbeats = true;
  bool says_goodbye = true;
  // Whether the master's offer of a direct link is taken up.
  bool seeks_direct_link = true;
  // Whether every op but a response counts as a request.
  bool lenient_about_ops = false;
  // Whether a later close replaces the reason of an earlier one.
  bool last_close_wins = false;
};

}  // namespace kelvo::core
