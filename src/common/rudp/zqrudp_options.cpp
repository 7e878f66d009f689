#include <cstring>

#include "common/rudp/channel.h"
#include "common/rudp/handle_table.h"
#include "common/rudp/runtime.h"
#include "common/rudp/zqrudp.h"

namespace kelvo::core::rudp {
namespace {

constexpr int kSmallestMss = 32;
constexpr int kShortestDeadPeerSeconds = 3;
// The handshake must still fit into a datagram.
constexpr int kLargestDatagramRoom = 800;

template <typename T>
std::optional<T> Read(const void* value, int length) {
  if (!value || length != sizeof(T)) return std::nullopt;
  T result;
  std::memcpy(&result, value, sizeof(T));
  return result;
}

template <typename T>
bool Write(const T& result, void* value, int length) {
  if (!value || length != sizeof(T)) return false;
  std::memcpy(value, &result, sizeof(T));
  return true;
}

bool Change(Settings& settings, int option, int number) {
  const auto amount = static_cast<uint32_t>(std::max(number, 0));
  switch (option) {
    case ZQRUDP_OPT_MSS:
      if (number < kSmallestMss) return false;
      settings.mss = amount;
      return true;
    case ZQRUDP_OPT_DEAD_PEER_SECONDS:
      if (number < kShortestDeadPeerSeconds) return false;
      settings.dead_peer_time = std::chrono::seconds(number);
      return true;
    case ZQRUDP_OPT_DATAGRAM_ROOM:
      if (number < 0 || number > kLargestDatagramRoom) return false;
      settings.datagram_room = amount;
      return true;
    case ZQRUDP_OPT_RATE_LIMIT:
      settings.rate_limit = amount;
      return true;
    case ZQRUDP_OPT_MAX_BURST:
      settings.max_burst = amount;
      return true;
    case ZQRUDP_OPT_CC_MODE:
      settings.high_speed = number != 0;
      return true;
    case ZQRUDP_OPT_NEG_SBUF_LIST:
    case ZQRUDP_OPT_FEC:
      return true;
    default:
      return false;
  }
}

bool Set(Socket& socket, int option, const void* value, int length) {
  if (option == ZQRUDP_OPT_FRIENDLINESS) return Read<double>(value, length).has_value();
  const auto number = Read<int>(value, length);
  bool changed = false;
  if (number) {
    socket.ChangeSettings([&](Settings& settings) { changed = Change(settings, option, *number); });
  }
  return changed;
}

bool Get(const Socket& socket, int option, void* value, int length) {
  const auto give = [&](const auto& result) { return Write(result, value, length); };
  const Socket::State state = socket.state();
  switch (option) {
    case ZQRUDP_OPT_MSS:
      return give(static_cast<int>(state.settings.segment_size()));
    case ZQRUDP_OPT_DEAD_PEER_SECONDS:
      return give(static_cast<int>(state.settings.dead_peer_time.count()));
    case ZQRUDP_OPT_DATAGRAM_ROOM:
      return give(static_cast<int>(state.settings.datagram_room));
    case ZQRUDP_OPT_RATE_LIMIT:
      return give(static_cast<int>(state.settings.rate_limit));
    case ZQRUDP_OPT_SEND_RATE:
      return give(socket.traffic().sent.BytesPerSecond(Clock::now()));
    case ZQRUDP_OPT_RECV_RATE:
      return give(socket.traffic().received.BytesPerSecond(Clock::now()));
    case ZQRUDP_OPT_ACK_RATE:
      return give(socket.traffic().acked.BytesPerSecond(Clock::now()));
    case ZQRUDP_OPT_ACKED_BYTES:
      return give(socket.traffic().acked.total());
    case ZQRUDP_OPT_PEER_ADDRESS:
      return state.peer != Address{} && give(state.peer.ToNative());
    case ZQRUDP_OPT_DESCRIPTOR:
      return give(socket.channel().descriptor());
    case ZQRUDP_OPT_ERROR:
      return give(state.error);
    case ZQRUDP_OPT_CHANNEL:
      return give(socket.channel().handle());
    default:
      return false;
  }
}

bool Set(Channel& channel, int option, const void* value, int length) {
  if (option == ZQRUDP_OPT_CHANNEL_USER_DATA && length == sizeof(void*)) {
    channel.set_user_data(const_cast<void*>(value));
    return true;
  }
  if (option != ZQRUDP_OPT_CHANNEL_HOOKS) return false;
  const auto hooks = Read<zqrudp_channel_hooks_t>(value, length);
  if (!hooks || !channel.InstallHooks(*hooks)) return false;
  Runtime::Instance().WakeEngine();
  return true;
}

bool Get(const Channel& channel, int option, void* value, int length) {
  return option == ZQRUDP_OPT_CHANNEL_USER_DATA && Write(channel.user_data(), value, length);
}

// Applies `action` to the socket or the channel behind `handle`.
template <typename Action>
int AtLevel(zqrudp_socket_t handle, int level, Action action) {
  bool success = false;
  if (level == ZQRUDP_LEVEL_SOCKET) {
    const auto socket = HandleTable<Socket>::Instance().Find(handle);
    success = socket && action(*socket);
  } else if (level == ZQRUDP_LEVEL_CHANNEL) {
    const auto channel = HandleTable<Channel>::Instance().Find(handle);
    success = channel && action(*channel);
  }
  return success ? ZQRUDP_OK : ZQRUDP_FAILED;
}

}  // namespace
}  // namespace kelvo::core::rudp

using namespace kelvo::core::rudp;

int zqrudp_set_opt(zqrudp_socket_t handle, int level, int option, const void* value, int length) {
  return AtLevel(handle, level, [&](auto& target) { return Set(target, option, value, length); });
}

int zqrudp_get_opt(zqrudp_socket_t handle, int level, int option, void* value, int length) {
  return AtLevel(handle, level, [&](auto& target) { return Get(target, option, value, length); });
}
