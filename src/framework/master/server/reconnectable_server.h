#pragma once

#include <cstdint>
#include <memory>

#include "framework/master/server/abstract_reconnectable_server.h"

namespace kelvo::core {

// The TCP listener on one adaptor. It listens from construction to destruction, which also closes
// its links; the logical connections are the network's to close.
class ReconnectableServer final : public AbstractReconnectableServer {
 public:
  // Draws its port at random from the configured span above `base_port`, trying `kept_port`
  // first when it is not 0. A want of descriptors or buffers ends the drawing, since every other
  // port would fail the same way: the port is kept, to be tried again once they are back.
  ReconnectableServer(KelvoMasterContext& context, const NetAdaptor& adaptor, uint16_t base_port,
                      const std::shared_ptr<IoPollerThreadInterface>& poller,
                      uint16_t kept_port = 0);
  ~ReconnectableServer() override;

  // The port that it could not open for want of descriptors or buffers; 0 when it listens, or when
  // every port it drew was in use.
  uint16_t kept_port() const { return kept_port_; }

 private:
  const NetAdaptor& AdaptorOf(const LinkPtr&) const override { return adaptor_; }

  const NetAdaptor adaptor_;
  uint16_t kept_port_ = 0;
};

}  // namespace kelvo::core
