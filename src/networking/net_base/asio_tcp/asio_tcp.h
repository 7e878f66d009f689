#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "networking/net_base/asio_common/connection.h"
#include "networking/net_base/asio_common/io_poller.h"

namespace kelvo::core {

// What a TCP connection tells its owner, always on its network thread and with no lock held. The
// bytes handed over are valid only during the call. No event is raised once the acceptor or
// connector that made the connection is disabled, stopped or gone.
struct TcpConnectionEvents {
  using Connection = const std::shared_ptr<IConnection>&;

  // A header has arrived. Returns the length of its body; a negative length, or one above the
  // largest body, closes the connection.
  std::function<int(Connection conn, const char* data, int len)> on_header;
  // A header with its body, or in raw mode any run of up to 2,048 received bytes.
  std::function<void(Connection conn, const char* data, int len)> on_package;
  // Nothing has arrived for one more idle timeout. The connection stays open.
  std::function<void(Connection conn)> on_timeout;
  // The last event, raised once.
  std::function<void(Connection conn)> on_closed;
  // Optional: `GetUnwrittenSize` has dropped, to `unwritten`.
  std::function<void(Connection conn, size_t unwritten)> on_written;
};

struct TcpAcceptorOption {
  // An acceptor leaves this many of the process's descriptors to the rest of it, when its owner
  // can make room.
  static constexpr int kSpareDescriptors = 128;

  std::string ip;
  std::string port;  // "0" lets the system choose.
  // Called on the network thread for each new connection, before anything is read from it.
  std::function<void(const std::shared_ptr<IConnection>& conn)> on_accepted;
  TcpConnectionEvents events;
  int header_size = 0;  // Below 1 selects raw mode, in which the owner frames the stream.
  std::shared_ptr<IoPollerThreadInterface> poller;
  // Optional, on the network thread: descriptors run short. An accept has failed for want of them
  // or of memory, or has taken one of the last `kSpareDescriptors`. Returns whether it closed a
  // connection to make room; the acceptor does not close one of its own accord.
  std::function<bool()> on_short_of_descriptors;
};

struct TcpConnectorOption {
  std::string remote_ip;  // An address or a host name.
  std::string remote_port;
  std::string local_ip;          // Not used: the route chooses the local address.
  std::string local_port = "0";  // "0" lets the system choose.
  // The server's certificate must chain to the system's trust store and name `remote_ip`.
  bool tls = false;
  // Each attempt ends in exactly one of these two, on the network thread, unless it is stopped
  // first. A name that doesn't resolve fails on the caller's thread, within `CreateTcpConnector`.
  std::function<void(const char* reason)> on_failed;
  std::function<void(const std::shared_ptr<IConnection>& conn)> on_connected;
  TcpConnectionEvents events;
  int header_size = 0;        // Below 1 selects raw mode, in which the owner frames the stream.
  int connect_timeout_s = 3;  // Covers the TLS handshake too.
  std::shared_ptr<IoPollerThreadInterface> poller;
};

// A listener. Every operation is safe on any thread.
class ITcpAcceptor {
 public:
  virtual ~ITcpAcceptor() = default;

  // Stops listening and closes every connection made, without their closed events. No event runs
  // after it has returned true. False when it was stopped already.
  virtual bool Stop() = 0;
  // While disabled, new connections are closed at once and the others raise no events. Returns
  // the flag as it now stands.
  virtual bool SetEnable(bool enable) = 0;
  virtual const std::string& GetLocalIp() = 0;
  virtual const std::string& GetLocalPort() = 0;
  virtual IoPollerInterface* GetIoPoller() = 0;
};

// Makes one outgoing connection; keep it for as long as that is in use. Every operation is safe on
// any thread.
class ITcpConnector {
 public:
  virtual ~ITcpConnector() = default;

  // After a failed attempt, starts another when one connect timeout has passed.
  virtual void Retry() = 0;
  // Ends the attempt or closes the connection, without any callback. With `wait` it returns only
  // when no callback is running any more. False when the network thread has stopped.
  virtual bool Stop(bool wait) = 0;
  virtual const std::string& GetRemoteIp() = 0;
  virtual const std::string& GetRemotePort() = 0;
  virtual IoPollerInterface* GetIoPoller() = 0;
};

// Makes TCP transports. An option needs its addresses, its callbacks (but for `on_written`) and a
// running pool; the logger may be empty.
class AsioTcp {
 public:
  // Resolves and binds on the calling thread, then connects in the background. Empty, with no
  // callback, for an incomplete option or a local port that is taken.
  static std::shared_ptr<ITcpConnector> CreateTcpConnector(
      const std::shared_ptr<zemba::logger::Logger>& logger, const TcpConnectorOption& option);

  // Returns once it listens. Empty for an incomplete option or an address that can't be bound, and
  // then `error`, when given, says why the listener failed.
  static std::shared_ptr<ITcpAcceptor> CreateTcpAcceptor(
      const std::shared_ptr<zemba::logger::Logger>& logger, const TcpAcceptorOption& option,
      std::error_code* error = nullptr);
};

// Whether `error` is a want of descriptors or buffers, which says nothing of the address or the
// port that was asked for.
bool IsShortage(const std::error_code& error);

}  // namespace kelvo::core
