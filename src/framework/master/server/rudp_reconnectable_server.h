#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/master/server/abstract_reconnectable_server.h"

namespace kelvo::core {

class AbstractReconnectableConnection;
class CmdData;
class RudpAcceptor;

// The master's one listener for reliable UDP, on all its addresses, and its side of the punches by
// which servants move to that. It serves from construction to destruction, which also ends the
// punches and closes its links.
class RudpReconnectableServer final : public AbstractReconnectableServer {
 public:
  // Draws its port at random from the configured span above `base_port`.
  RudpReconnectableServer(KelvoMasterContext& context, uint32_t base_port);
  ~RudpReconnectableServer() override;

  // Takes a NAT command that came over `connection`, on any thread and without waiting.
  void RecvZqNatCmd(const AbstractReconnectableConnection& connection, const CmdData& cmd);

 private:
  const NetAdaptor& AdaptorOf(const LinkPtr& link) const override;
  std::shared_ptr<RudpAcceptor> OpenAcceptor(uint32_t base_port);
  NetAdaptor ChooseAdaptor(const std::string& remote_ip) const;
  void Answer(const std::string& target, const std::string& nat_info) const;

  const std::string stun_server_;
  // Null when the configuration allows no port at all.
  const std::shared_ptr<RudpAcceptor> rudp_acceptor_;
};

}  // namespace kelvo::core
