/*
 * Draws both kinds of key from one process-wide generator: TCP keys run from 1 to 1,999,999,999,
 * UDP keys from 2,000,000,001 to 3,999,999,999.
 */
#include "networking/net_base/asio_common/connection_key_generator.h"

#include "kelvo/zemba/singleton.h"

namespace kelvo::core {

int64_t NextTcpConnectionKey() {
  return zemba::Singleton<_ConnectionKeyGenerator>::instance().GetNextTcpConnectionKey();
}

int64_t NextUdpConnectionKey() {
  return zemba::Singleton<_ConnectionKeyGenerator>::instance().GetNextUdpConnectionKey();
}

}  // namespace kelvo::core
