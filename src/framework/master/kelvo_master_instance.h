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
  KelvoMasterInstance(KelvoMasterContext& context, NetAdaptor adaptor,
                      std::shared_ptr<IoPollerThreadInterface> poller);

  // True only when it has just opened the listener.
  bool Active();
  // Closes the listener and this adaptor's connections, and tells the application if it had any.
  void DeActive();

  bool IsServerReady() const { return server_ != nullptr; }
  bool IsHaveConnection() const { return server_ && server_->IsHaveConnection(); }
  // Not valid while there is no listener.
  SocketUtils::IpAddress Address() const;

  const NetAdaptor& adaptor() const { return adaptor_; }
  void set_adaptor(const NetAdaptor& adaptor) { adaptor_ = adaptor; }

 private:
  uint16_t TeacherPort() const;

  KelvoMasterContext& context_;
  NetAdaptor adaptor_;
  const std::shared_ptr<IoPollerThreadInterface> poller_;
  std::unique_ptr<ReconnectableServer> server_;
  // The port that the last try could not open for want of descriptors, which says nothing of the
  // port itself: the next try takes it again rather than search the range in vain. 0 when none.
  uint16_t kept_port_ = 0;
};

}  // namespace kelvo::core
