#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <span>

#include "common/rudp/clock.h"
#include "common/rudp/udp_socket.h"
#include "common/rudp/zqrudp.h"

namespace kelvo::core::rudp {

// A UDP socket and the hooks that wrap its datagrams. The engine's thread does all input and output
// and runs the hooks. `mutex_` guards what other threads can set, and is never held over a hook.
class Channel {
 public:
  explicit Channel(zemba::Descriptor socket);

  // For any thread.
  zqrudp_channel_t handle() const { return handle_; }
  int descriptor() const { return descriptor_; }
  uint16_t port() const { return port_; }
  void* user_data() const { return user_data_; }
  void set_user_data(void* user_data) { user_data_ = user_data; }
  // False when there are hooks already, whose `quit` would be lost.
  bool InstallHooks(const zqrudp_channel_hooks_t& hooks);

  // The channel must stay open while any socket on it is.
  void OnSocketOpened() { ++open_sockets_; }
  void OnSocketClosed() { --open_sockets_; }
  bool has_open_sockets() const { return open_sockets_ > 0; }
  // Returns when the engine has closed the UDP socket, or at the deadline.
  void AwaitClose(TimePoint deadline);

  // For the engine's thread.
  // The next waiting datagram, valid until a hook runs again. Empty when a hook consumed it.
  std::optional<Datagram> Receive(std::span<uint8_t> buffer);
  void Send(const Path& path, Bytes datagram);
  // Runs the refresh hook if it is due, and returns when it is due next.
  TimePoint Refresh(TimePoint now);
  void Close();

  // At exit the objects behind the hooks may be gone, so from here on no channel calls any.
  static void DisableAllHooks();

 private:
  zqrudp_channel_hooks_t hooks() const;

  const zqrudp_channel_t handle_;
  zemba::Descriptor socket_;
  const uint16_t port_;
  std::atomic<int> descriptor_;
  std::atomic<void*> user_data_ = nullptr;
  std::atomic<int> open_sockets_ = 0;
  TimePoint next_refresh_;

  mutable std::mutex mutex_;
  std::optional<zqrudp_channel_hooks_t> hooks_;
  bool closed_ = false;
  std::condition_variable closing_;
};

}  // namespace kelvo::core::rudp
