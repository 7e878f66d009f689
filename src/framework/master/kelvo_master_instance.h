#pragma once

#include <memory>

#include "common/ip_address.h"
#include "common/net_adaptor.h"
#include "framework/master/server/reconnectable_server.h"

namespace kelvo::core {

// The master on one local adaptor: the listener there, and the servants who came in through it.
// Used on the "kelvomaster" thread only. Destroying it closes the listener and reports nothing.
class KelvoMasterInstance {
 public:
  // `own_port`, when not 0, is the port that an earlier listener at the adaptor's address had.
  KelvoMasterInstance(KelvoMasterContext& context, NetAdaptor adaptor,
                      std::shared_ptr<IoPollerThreadInterface> poller, uint16_t own_port = 0);

  // True only when it has just opened the listener.
  bool Active();
  // Closes the listener and this adaptor's connections, and tells the application if it had any.
  void DeActive();

  bool IsServerReady() const { return server_ != nullptr; }
  bool IsHaveConnection() const { return server_ && server_->IsHaveConnection(); }
  // Not valid while there is no listener.
  SocketUtils::IpAddress Address() const;

  const NetAdaptor& adaptor() const { return adaptor_; }
  // The port that its listener has, or is to have once it can be opened; 0 before the first try.
  uint16_t own_port() const { return own_port_; }
  void set_adaptor(const NetAdaptor& adaptor) { adaptor_ = adaptor; }

 private:
  uint16_t TeacherPort() const;

  KelvoMasterContext& context_;
  NetAdaptor adaptor_;
  const std::shared_ptr<IoPollerThreadInterface> poller_;
  std::unique_ptr<ReconnectableServer> server_;
  // The servants know the master by it, so it is given up only to a program that has taken it.
  uint16_t own_port_;
};

}  // namespace kelvo::core
