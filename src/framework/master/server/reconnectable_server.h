#pragma once

#include <cstdint>
#include <memory>

#include "framework/master/server/abstract_reconnectable_server.h"

namespace kelvo::core {

// The TCP listener on one adaptor. It listens from construction to destruction, which also closes
// its links; the logical connections are the network's to close.
class ReconnectableServer final : public AbstractReconnectableServer {
 public:
  // Listens on `own_port` when it is not 0, and draws its port at random from the configured span
  // above `base_port` when that is in use or there is none. A want of descriptors or buffers ends
  // the drawing: the port is kept, to be tried again once they are back.
  ReconnectableServer(KelvoMasterContext& context, const NetAdaptor& adaptor, uint16_t base_port,
                      const std::shared_ptr<IoPollerThreadInterface>& poller,
                      uint16_t own_port = 0);
  ~ReconnectableServer() override;

  // The port it listens on, or the one that it could not open for want of descriptors or buffers;
  // 0 when neither.
  uint16_t port() const { return port_; }

 private:
  const NetAdaptor& AdaptorOf(const LinkPtr&) const override { return adaptor_; }

  const NetAdaptor adaptor_;
  uint16_t port_ = 0;
};

}  // namespace kelvo::core
