#pragma once

#include <chrono>
#include <string>

#include "framework/servant/client/connectors/link_target.h"
#include "framework/servant/client/connectors/tcp_connector.h"

namespace kelvo::core {

// A link to a master through a relay. Once the relay has accepted the login, it carries the same
// bytes as a direct TCP link.
class TcpTurnConnector final : public TcpConnector {
 public:
  // `uuid` is that of the servant's connection.
  TcpTurnConnector(ConfigManager& config, const LinkTarget& relay, std::string uuid,
                   LoggerPtr logger);
  ~TcpTurnConnector() override;

  // Connecting and logging in may each take the configured time.
  bool Connect() override;

 private:
  bool TurnConnect(std::chrono::seconds timeout);
  bool AwaitLoginAnswer(std::chrono::seconds timeout);
  // Waits for bytes and feeds them to the frame reader. False when the link is gone.
  bool ReceiveMore(std::chrono::milliseconds limit);
  bool Fail(std::string reason);

  const std::string turnid_;
  const bool tls_;
  const std::string uuid_;
};

}  // namespace kelvo::core
