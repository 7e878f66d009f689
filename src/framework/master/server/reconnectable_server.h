#pragma once

#include <cstdint>
#include <memory>

#include "framework/master/server/abstract_reconnectable_server.h"

namespace kelvo::core {

// The TCP listener on one adaptor. It listens from construction to destruction, which also closes
// its links; the logical connections are the network's to close.
class ReconnectableServer final : public AbstractReconnectableServer {
 public:
  // Draws its port at random from the configured span above `base_port`.
  ReconnectableServer(KelvoMasterContext& context, const NetAdaptor& adaptor, uint16_t base_port,
                      const std::shared_ptr<IoPollerThreadInterface>& poller);
  ~ReconnectableServer() override;

 private:
  const NetAdaptor& AdaptorOf(const LinkPtr&) const override { return adaptor_; }

  const NetAdaptor adaptor_;
};

}  // namespace kelvo::core
