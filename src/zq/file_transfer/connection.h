#pragma once

#include <atomic>
#include <mutex>

#include "common/rudp/zqrudp.h"
#include "zq/file_transfer/byte_stream.h"

namespace kelvo::core::ft {

// The RUDP socket that a sender's or receiver's thread waits on, held so that any other thread can
// end the wait. `mutex_` guards the socket.
class Connection : public ByteStream {
 public:
  // Closes the former socket. One that comes after Stop is shut down at once.
  void Hold(rudp::UniqueSocket socket);
  // Null while there is none.
  zqrudp_socket_t socket() const;

  // Fails every call on the socket, now and later.
  void Stop();

  // An option of the socket, 0 when it cannot be read.
  template <typename T>
  T Get(int option) const {
    return rudp::GetOption<T>(socket(), option).value_or(0);
  }
  bool healthy() const { return rudp::GetOption<int>(socket(), ZQRUDP_OPT_ERROR) == 0; }

  int Read(std::span<char> buffer) override;
  int Write(std::span<const char> bytes) override;
  bool stopped() const override { return stopped_; }
  bool ended() const override { return !healthy(); }
  uint32_t receive_rate() const override { return Get<uint32_t>(ZQRUDP_OPT_RECV_RATE); }

 private:
  mutable std::mutex mutex_;
  rudp::UniqueSocket socket_;
  std::atomic<bool> stopped_ = false;
};

}  // namespace kelvo::core::ft
