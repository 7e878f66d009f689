// The reliable-UDP core as the rest of the library sees it: the public socket functions, and on top
// of them the sessions' count of users, polling, and owners for the handles.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/zqrudp.h"

// Starts the core for a session, or counts one more. A log file that zqrudp_init_log names by a
// relative path goes into `log_directory`, which may be null. Returns 0 or -1.
int zqrudp_reference_count_init(const char* log_directory);
// Balances one zqrudp_reference_count_init. The last user stops the core as zqrudp_uninit does.
int zqrudp_reference_count_uninit();

// Event masks. Polls are level-triggered. A listener with a waiting connection is writable, never
// readable. A socket that is shut down, closed or has lost its peer reports whatever was asked.
enum { ZQRUDP_EVENT_READ = 1, ZQRUDP_EVENT_WRITE = 2 };

struct zqrudp_poll_entry_t {
  zqrudp_socket_t socket;
  int events;
};

// A set of any number of sockets, each once, in the order added. For one thread at a time.
struct zqrudp_poll_t {
  std::vector<zqrudp_poll_entry_t> entries;
};

void zqrudp_poll_zero(zqrudp_poll_t* set);
// Adds `events` to those of `socket`. Returns 0, or -1 for a null socket.
int zqrudp_poll_add_event(zqrudp_poll_t* set, zqrudp_socket_t socket, int events);
// Takes `events` from those of `socket`. Returns 0, also when the set does not hold the socket.
int zqrudp_poll_del_event(zqrudp_poll_t* set, zqrudp_socket_t socket, int events);
// Waits until a socket of `interest` is ready, and fills `ready`, another set, with all that are.
// Returns their count, 0 when the time ran out. A negative timeout waits without limit.
int zqrudp_poll_wait(const zqrudp_poll_t* interest, zqrudp_poll_t* ready, int timeout_ms);

// A poll object: a wait that other threads can cut short. It works without a running core.
using zqrudp_xpoll_t = struct zqrudp_xpoll_s*;

zqrudp_xpoll_t zqrudp_xpoll_create();
// Like zqrudp_poll_wait, but also returns, perhaps with 0, when woken. One thread waits at a time.
int zqrudp_xpoll_wait(zqrudp_xpoll_t xpoll, const zqrudp_poll_t* interest, zqrudp_poll_t* ready,
                      int timeout_ms);
// Ends the wait under way, or else the next one, so that no wake-up is lost. For any thread.
void zqrudp_xpoll_wake(zqrudp_xpoll_t xpoll);
// No call on `xpoll` may be under way. Ignores null.
void zqrudp_xpoll_destroy(zqrudp_xpoll_t xpoll);

namespace kelvo::core::rudp {

// Keeps the core running for a session. Declare it before the sockets that depend on it.
class CoreReference {
 public:
  explicit CoreReference(const std::string& log_directory = {})
      : held_(zqrudp_reference_count_init(log_directory.c_str()) == ZQRUDP_OK) {}
  ~CoreReference() {
    if (held_) zqrudp_reference_count_uninit();
  }
  CoreReference(const CoreReference&) = delete;
  CoreReference& operator=(const CoreReference&) = delete;

  // False when the core could not be started.
  explicit operator bool() const { return held_; }

 private:
  const bool held_;
};

struct HandleCloser {
  void operator()(zqrudp_socket_t socket) const { zqrudp_close(socket); }
  void operator()(zqrudp_xpoll_t xpoll) const { zqrudp_xpoll_destroy(xpoll); }
};
using UniqueSocket = std::unique_ptr<zqrudp_handle_s, HandleCloser>;
using UniqueXpoll = std::unique_ptr<zqrudp_xpoll_s, HandleCloser>;

// A handle as the number that travels in option texts, and back.
inline uint64_t HandleToNumber(zqrudp_socket_t handle) {
  return reinterpret_cast<uintptr_t>(handle);
}
inline zqrudp_socket_t HandleFromNumber(uint64_t number) {
  return reinterpret_cast<zqrudp_socket_t>(static_cast<uintptr_t>(number));
}

// Options of ZQRUDP_LEVEL_SOCKET, by their type.
template <typename T>
bool SetOption(zqrudp_socket_t socket, int option, const T& value) {
  return zqrudp_set_opt(socket, ZQRUDP_LEVEL_SOCKET, option, &value, sizeof(T)) == ZQRUDP_OK;
}

template <typename T>
std::optional<T> GetOption(zqrudp_socket_t socket, int option) {
  T value{};
  if (zqrudp_get_opt(socket, ZQRUDP_LEVEL_SOCKET, option, &value, sizeof(T)) != ZQRUDP_OK) {
    return std::nullopt;
  }
  return value;
}

}  // namespace kelvo::core::rudp
