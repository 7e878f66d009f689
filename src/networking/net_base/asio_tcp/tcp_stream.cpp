#include "networking/net_base/asio_tcp/tcp_stream.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>

namespace kelvo::core {

TcpStream::TcpStream(std::shared_ptr<IoServiceWrapper> io)
    : io_(std::move(io)), socket_(io_->context()) {}

void TcpStream::ReadSome(asio::mutable_buffer buffer, Handler handler) {
  socket_.async_read_some(buffer, std::move(handler));
}

void TcpStream::WriteSome(std::span<const asio::const_buffer> buffers, Handler handler) {
  socket_.async_write_some(buffers, std::move(handler));
}

size_t TcpStream::TryWrite(std::span<const asio::const_buffer> buffers) {
  // The socket object belongs to the network thread, so this goes to the descriptor itself.
  std::array<iovec, kMaxBuffersPerWrite> parts;
  msghdr message{};
  message.msg_iov = parts.data();
  for (const auto& buffer : buffers.first(std::min(buffers.size(), parts.size()))) {
    parts[message.msg_iovlen++] = {const_cast<void*>(buffer.data()), buffer.size()};
  }
  const ssize_t written = sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  return written > 0 ? static_cast<size_t>(written) : 0;
}

void TcpStream::Close() {
  // Closing over unread input resets the link, which throws away what is still on its way out.
  std::error_code ignored;
  for (size_t unread = socket_.available(ignored); unread > 0;) {
    std::array<char, 16 * 1024> sink;
    const ssize_t read = recv(socket_.native_handle(), sink.data(), sink.size(), MSG_DONTWAIT);
    if (read <= 0) break;
    unread -= std::min(unread, static_cast<size_t>(read));
  }
  socket_.close(ignored);
}

}  // namespace kelvo::core
