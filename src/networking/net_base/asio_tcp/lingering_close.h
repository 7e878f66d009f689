#pragma once

#include <array>
#include <asio/steady_timer.hpp>
#include <memory>

#include "networking/net_base/asio_tcp/tcp_stream.h"
#include "networking/net_base/asio_tcp/tcp_writer.h"

namespace kelvo::core {

// Sees off the socket of a closed connection, within `kCloseLinger`: the queued bytes leave, then
// the end of the stream. It then reads on until the peer closes too, because input that meets a
// closed socket resets the link and takes the undelivered bytes with it. Only a thread that is
// stopping skips that last wait.
//
// It lives in its own pending operations, on the network thread.
class LingeringClose final : public IoClient, public std::enable_shared_from_this<LingeringClose> {
 public:
  static void Begin(std::shared_ptr<TcpStream> stream, TcpWriter& writer);

  explicit LingeringClose(std::shared_ptr<TcpStream> stream);

  void OnIoStopping() override;

 private:
  void HandleFlushed();
  void DiscardInput();
  void Close();

  const std::shared_ptr<TcpStream> stream_;
  asio::steady_timer deadline_;
  std::array<char, 4096> sink_;
  bool flushed_ = false;
  bool io_stopping_ = false;
};

}  // namespace kelvo::core
