#pragma once

#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <span>

#include "networking/net_base/asio_common/io_service_wrapper.h"

namespace kelvo::core {

// The bytes of a TCP socket, as they are. Used on its network thread only, unless noted. Whoever
// starts an operation keeps the stream and the buffers alive until it completes.
class TcpStream {
 public:
  using Handler = std::function<void(std::error_code error, size_t transferred)>;
  using HandshakeHandler = std::function<void(std::error_code error)>;

  // As many as asio hands to the system in one call.
  static constexpr size_t kMaxBuffersPerWrite = 64;

  explicit TcpStream(std::shared_ptr<IoServiceWrapper> io);
  virtual ~TcpStream() = default;

  // Readies a connected socket for reading and writing.
  virtual void Handshake(HandshakeHandler handler) { handler({}); }
  virtual void ReadSome(asio::mutable_buffer buffer, Handler handler);
  virtual void WriteSome(std::span<const asio::const_buffer> buffers, Handler handler);
  // Writes what fits without waiting and returns its size. Any thread may call it while no other
  // write and no `Close` is under way. A failure writes nothing and is met again by `WriteSome`.
  virtual size_t TryWrite(std::span<const asio::const_buffer> buffers);
  // Aborts the pending operations.
  void Close();

  asio::ip::tcp::socket& socket() { return socket_; }
  IoServiceWrapper& io() const { return *io_; }

 private:
  const std::shared_ptr<IoServiceWrapper> io_;
  asio::ip::tcp::socket socket_;
};

}  // namespace kelvo::core
