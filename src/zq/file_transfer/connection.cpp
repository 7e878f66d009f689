#include "zq/file_transfer/connection.h"

#include <chrono>

namespace kelvo::core::ft {
namespace {

// Stop needs no timeout. This one keeps progress events coming while an answer is awaited.
constexpr std::chrono::milliseconds kLongestWait{300};
constexpr int kNoFlags = 0;

int BytesMoved(int result) {
  if (result == ZQRUDP_FAILED) return ByteStream::kEnded;
  return result == ZQRUDP_WOULD_BLOCK ? 0 : result;
}

}  // namespace

void Connection::Hold(rudp::UniqueSocket socket) {
  const std::lock_guard lock(mutex_);
  socket_.swap(socket);
  if (stopped_) zqrudp_shutdown(socket_.get());
}

zqrudp_socket_t Connection::socket() const {
  const std::lock_guard lock(mutex_);
  return socket_.get();
}

void Connection::Stop() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  zqrudp_shutdown(socket_.get());
}

int Connection::Read(std::span<char> buffer) {
  // A socket that is shut down would still give what had arrived before.
  if (stopped_) return kEnded;
  return BytesMoved(zqrudp_recv(socket(), buffer.data(), static_cast<int>(buffer.size()),
                                kLongestWait.count(), kNoFlags));
}

int Connection::Write(std::span<const char> bytes) {
  return BytesMoved(zqrudp_send(socket(), bytes.data(), static_cast<int>(bytes.size()),
                                kLongestWait.count(), kNoFlags));
}

}  // namespace kelvo::core::ft
