#include "framework/servant/client/connectors/connector_factory.h"

#include "framework/servant/client/connectors/rudp_connector.h"
#include "framework/servant/client/connectors/tcp_connector.h"
#include "framework/servant/tcpturn/tcp_turn_connector.h"

namespace kelvo::core {

std::shared_ptr<AbstractConnector> _ConnectorFactory::CreateConnector(
    const LinkTarget& target, const ConnectorOptions& options) {
  if (target.channel == kChannelTurn) {
    return std::make_shared<TcpTurnConnector>(options.config, target, options.identity,
                                              options.logger);
  }
  if (target.channel == kChannelRudp || target.channel == kChannelRudpNat) {
    return std::make_shared<RUDPConnector>(target.ip, target.port, options);
  }
  return std::make_shared<TcpConnector>(options.config, target.ip, target.port, options.logger);
}

}  // namespace kelvo::core
