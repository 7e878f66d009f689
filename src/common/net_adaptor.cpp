#include "common/net_adaptor.h"

#include "common/socket_utils.h"

namespace kelvo::core {

bool NetAdaptor::IsIpValid() const { return SocketUtils::IsReachableIp(ip_); }

}  // namespace kelvo::core
