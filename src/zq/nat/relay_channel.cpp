#include "zq/nat/relay_channel.h"

#include "common/rudp/zqrudp.h"

namespace kelvo::core::nat {
namespace {

zq_turn* TurnOf(zqrudp_channel_t channel) {
  void* turn = nullptr;
  zqrudp_get_opt(channel, ZQRUDP_LEVEL_CHANNEL, ZQRUDP_OPT_CHANNEL_USER_DATA, &turn, sizeof turn);
  return static_cast<zq_turn*>(turn);
}

int handle_before_send(zqrudp_channel_t channel, const void* data, int length,
                       const void** out_data, int* out_length, zqrudp_addr_t* peer) {
  return zqnat_turn_handle_before_send(TurnOf(channel), data, length, out_data, out_length, peer);
}

int handle_after_recv(zqrudp_channel_t channel, const void* data, int length, const void** out_data,
                      int* out_length, zqrudp_addr_t* peer) {
  return zqnat_turn_handle_after_recv(TurnOf(channel), data, length, out_data, out_length, peer);
}

void handle_before_close(zqrudp_channel_t channel, int socket) {
  zqnat_turn_handle_before_close(TurnOf(channel), socket);
}

void handle_refresh(zqrudp_channel_t channel, int socket) {
  zqnat_turn_handle_refresh(TurnOf(channel), socket);
}

void handle_quit(zqrudp_channel_t channel) { zqnat_turn_destroy(TurnOf(channel)); }

constexpr zqrudp_channel_hooks_t kRelayHooks = {handle_before_send, handle_after_recv,
                                                handle_before_close, handle_refresh, handle_quit};

}  // namespace

bool AttachRelay(zqrudp_socket_t socket, zq_turn* turn) {
  const auto channel = rudp::GetOption<zqrudp_channel_t>(socket, ZQRUDP_OPT_CHANNEL);
  if (!turn || !channel || !*channel) return false;
  const auto set = [&](int option, const void* value, int length) {
    return zqrudp_set_opt(*channel, ZQRUDP_LEVEL_CHANNEL, option, value, length) == ZQRUDP_OK;
  };
  if (!set(ZQRUDP_OPT_CHANNEL_USER_DATA, turn, sizeof(void*))) return false;

  // The reference comes first, because the quit hook may drop it as soon as it is installed.
  zqnat_turn_add_ref(turn);
  if (set(ZQRUDP_OPT_CHANNEL_HOOKS, &kRelayHooks, sizeof kRelayHooks)) return true;
  zqnat_turn_destroy(turn);
  return false;
}

}  // namespace kelvo::core::nat
