#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "networking/net_base/asio_tcp/asio_tcp.h"
#include "support/descriptor.h"
#include "support/waiting.h"

namespace kelvo::test {

using Connection = std::shared_ptr<core::IConnection>;

// Packages in these tests have a header of this size that ends in the body's big-endian length.
inline constexpr int kHeaderSize = 13;
std::string HeaderFor(uint32_t body_size);
// A package whose bytes depend on their position and on `seed`.
std::string MakePackage(size_t body_size, unsigned seed = 0);

// A plain blocking socket on loopback, as the other end of a transport.
class RawSocket {
 public:
  static RawSocket Unconnected();
  // The system completes connections to it whether or not they are accepted.
  static RawSocket Listening(const std::string& port = "0");
  static RawSocket ConnectedTo(const std::string& port);

  void Connect(const std::string& port) const;
  RawSocket Accept() const;
  std::string port() const;
  // Stops early when the link is gone.
  void Write(std::string_view bytes) const;
  // Fewer than `count` bytes only at the end of the stream. Throws on a reset or a long silence.
  std::string Read(size_t count = std::string::npos) const;
  // Closes with a reset in place of the end of the stream.
  void Reset();

 private:
  explicit RawSocket(int fd);

  Descriptor fd_;
};

// A running pool, and options whose callbacks report to the inboxes.
class TcpFixture : public testing::Test {
 protected:
  TcpFixture();

  // Moves the network thread to the host that the caller is visiting.
  void RestartPoolHere();
  // Listens with `listening`, which a test may change first.
  void Listen();
  // Dials `port` with `dialling`.
  void Dial(const std::string& port);
  Connection TakeConnection();

  Inbox<Connection> connections;  // Accepted or connected.
  Inbox<std::string> failures;
  Inbox<std::string> packages;
  Inbox<int> timeouts;  // The count of earlier ones.
  Inbox<int64_t> closed;

  std::shared_ptr<core::IoPollerThreadInterface> pool = core::CreateIoPollerThread();
  core::TcpAcceptorOption listening;
  core::TcpConnectorOption dialling;
  std::shared_ptr<core::ITcpAcceptor> acceptor;
  std::shared_ptr<core::ITcpConnector> connector;
};

}  // namespace kelvo::test
