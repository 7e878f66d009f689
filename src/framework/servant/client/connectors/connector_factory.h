#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/servant/client/connectors/abstract_connector.h"
#include "framework/servant/client/connectors/link_target.h"
#include "kelvo/types.h"

namespace kelvo::core {

class ConfigManager;

// How a punch talks to the master over the link that is in use.
struct NatSignalling {
  std::string master_id{};
  // Takes a serialised RudpNatInfo, on any thread.
  std::function<void(const std::string&)> send{};
};

// What a connector may need besides its target.
struct ConnectorOptions {
  ConfigManager& config;
  LoggerPtr logger;
  // The uuid of the connection, by which a relay knows it.
  std::string identity{};
  // These two matter for RUDP only.
  std::string log_directory{};
  NatSignalling nat_signalling{};
};

// Picks the connector for a channel. It keeps no state.
class _ConnectorFactory {
 public:
  // Never fails: a channel without a connector of its own goes over TCP. The connector is not yet
  // connected.
  static std::shared_ptr<AbstractConnector> CreateConnector(const LinkTarget& target,
                                                            const ConnectorOptions& options);

  static bool IsTurnConnector(KelvoChannelType channel) {
    return channel == kChannelTurn || channel == kChannelRudpNat;
  }

  static KelvoConnectionType ConvertToConnectionType(KelvoChannelType channel) {
    return IsTurnConnector(channel) ? kKelvoConnectionTurn : kKelvoConnectionDirect;
  }
};

}  // namespace kelvo::core
