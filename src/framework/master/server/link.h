#pragma once

#include <memory>
#include <string>

#include "networking/net_base/asio_common/connection.h"

namespace kelvo::core {

class CmdData;

// A physical link to a servant. The master treats TCP, RUDP and relayed links alike.
using LinkPtr = std::shared_ptr<IConnection>;

// Writes `cmd` on `link` now, past every queue.
void SendMsgAndFlush(IConnection& link, const CmdData& cmd);

// The peer as "ip:port", for the log.
inline std::string RemoteAddress(IConnection& link) {
  return link.GetRemoteIp() + ":" + link.GetRemotePort();
}

}  // namespace kelvo::core
