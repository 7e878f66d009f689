#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "common/net_adaptor.h"
#include "framework/master/server/link.h"
#include "kelvo/network_types.h"
#include "kelvo/zemba/logger.h"
#include "networking/net_base/asio_tcp/asio_tcp.h"

namespace kelvo::core {

class KelvoMasterContext;
class KelvoMasterNetwork;

// What the master's listeners share: they cut each link's bytes into packages and hand those to the
// network. The events run on the transport's thread, so a derived class stops its acceptor in its
// own destructor.
class AbstractReconnectableServer {
 public:
  virtual ~AbstractReconnectableServer() = default;

  // Null when no port could be opened.
  const std::shared_ptr<ITcpAcceptor>& acceptor() const { return acceptor_; }
  KelvoChannelType channel() const { return channel_; }
  // Whether any package has arrived through this listener.
  bool IsHaveConnection() const { return have_connection_; }

 protected:
  // The context has its network already.
  AbstractReconnectableServer(KelvoMasterContext& context, KelvoChannelType channel);

  // An option that has its framing and its events, and lacks its address and its poller.
  TcpAcceptorOption MakeAcceptorOption();
  // The master's adaptor on which `link` arrived.
  virtual const NetAdaptor& AdaptorOf(const LinkPtr& link) const = 0;

  KelvoMasterContext& context_;
  const LoggerPtr logger_;
  std::shared_ptr<ITcpAcceptor> acceptor_;

 private:
  void OnTcpConnectionConnected(const LinkPtr& link);
  static int OnTcpHeader(const LinkPtr& link, const char* data, int len);
  void OnTcpPackage(const LinkPtr& link, const char* data, int len);
  void OnTcpConnectionTimeout(const LinkPtr& link);
  void OnTcpConnectionClosed(const LinkPtr& link);

  const std::shared_ptr<KelvoMasterNetwork> network_;
  const KelvoChannelType channel_;
  std::atomic<bool> have_connection_{false};
};

}  // namespace kelvo::core
