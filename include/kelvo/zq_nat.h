/* NAT traversal: opens a UDP path between two hosts that can already exchange texts some other way.
 *
 * Each host runs one NAT object; one of them is the chooser, the other the follower. An object
 * raises ZQNAT_MSG_SEND_CMD for each command that its peer needs. The owner renders the list with
 * zqft_kvlist_build and carries the text over, and the peer's owner calls zqnat_put_cmd. Both then
 * probe each other's addresses until the chooser names the one of its own that the follower
 * reached, and both report that address.
 *
 * Options, as key/value text, with their defaults:
 *
 *   nat_is_chooser                0     non-zero on exactly one side
 *   nat_bind_port                 0     the local UDP port; 0 means any
 *   nat_auto_exchange_inner_addr  1     announce up to four inner addresses at the start
 *   nat_total_max_timeout_sec     20    give up after this, 2 at least
 *   nat_total_min_timeout_sec     0     until then the chooser takes inner addresses only
 *   nat_my_auth_msg                     the text that received probes and answers must carry
 *   nat_peer_auth_msg                   the text that sent ones carry
 *   nat_has_stun                  0     1: learn and announce the public address
 *   nat_stun_server_addr                host:port
 *   nat_stun_delay_timeout_sec    0     before the first request
 *   nat_stun_retry_tmo_msec       500   between requests, 100 to 5000
 *   nat_has_turn                  0     1, on the chooser: offer a relay as the last resort
 *   nat_turn_server_addr                host:port
 *   nat_turn_delay_timeout_sec    0     before the first request
 *   nat_turn_retry_tmo_msec       1000  between requests, 100 to 10000
 *   nat_turn_domain               kelvo the server's realm
 *   nat_turn_username, nat_turn_password, nat_turn_software
 *
 * The TURN client sends no CreatePermission and never renews its nonce. Its server must relay
 * without permissions (coturn: --server-relay) and keep a nonce valid for as long as a link lasts
 * (coturn: --stale-nonce=0). */
#pragma once

#include <stdint.h>

#include "kelvo/export.h"
#include "kelvo/zq_kvlist.h"
#include "kelvo/zqrudp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zq_nat zq_nat;
typedef struct zq_turn zq_turn;

/* The type of every event. Events are raised on the object's own thread. */
enum { ZQNAT_EVENT_NAT = 11 };

enum {
  /* The list is a command for the peer. */
  ZQNAT_MSG_SEND_CMD = 52,
  /* Once in each run. With error 0 the list holds "nat_out_3parts_addr_list", the chosen
   * "a.b.c.d:port:class", and "nat_out_raw_socket", a UDP socket that is now the owner's. */
  ZQNAT_MSG_RESULT = 53,
  /* The last event. */
  ZQNAT_MSG_EXIT = 54
};

/* The errors of ZQNAT_MSG_RESULT. */
enum { ZQNAT_ERROR_STOPPED = -100, ZQNAT_ERROR_TIMED_OUT = -107 };

/* Address classes, the preferred one first. */
enum { ZQNAT_ADDR_INNER = 1, ZQNAT_ADDR_OUTER = 2, ZQNAT_ADDR_RELAYED = 4 };

/* ---- The NAT object. Any thread may call these. A null handle or text is ignored: the call
 * does nothing, and returns null, or 0 from zqnat_run. ---- */

/* Bind the object's socket and resolve its servers' names; null on failure. zqnat_create also
 * starts it. The callback's first argument is the object. A null option text counts as an empty
 * one, and a null callback hears nothing. */
KELVO_API zq_nat* zqnat_create(const char* option_text, void* user, zq_event_callback callback);
KELVO_API zq_nat* zqnat_create_ex(const char* option_text, void* user, zq_event_callback callback);

/* Rewrites a datagram into `out` and always sets `*out_length`; 0 drops the datagram. */
typedef void (*zqnat_transform)(void* nat, void* context, const void* in, int in_length, void* out,
                                int out_capacity, int* out_length);

/* Before the object runs: `send` gets each probe and answer. `receive` gets all that arrives, and
 * must pass the STUN server's answers on unchanged. Either may be null. */
KELVO_API void zqnat_set_transforms(zq_nat* nat, void* context, zqnat_transform send,
                                    zqnat_transform receive);

/* Starts the object's thread, unless that was done before. 0, or -1 when it cannot start. */
KELVO_API int zqnat_run(zq_nat* nat);

/* Hands over a command of the peer's object. */
KELVO_API void zqnat_put_cmd(zq_nat* nat, const char* text);

/* Ends the run with ZQNAT_ERROR_STOPPED, also one that starts later. It does not block. */
KELVO_API void zqnat_stop(zq_nat* nat);

/* Both wait for the thread without stopping it, so neither may be called from an event. Nothing
 * else may use the object once destroy has begun. */
KELVO_API void zqnat_wait(zq_nat* nat);
KELVO_API void zqnat_destroy(zq_nat* nat);

KELVO_API void* zqnat_get_user_data(zq_nat* nat);

/* The options, with the bound port added as "nat_out_bind_port". They stay the object's. */
KELVO_API zq_kvlist* zqnat_get_kvcfg(zq_nat* nat);

/* ---- The TURN client. Once the object's thread has ended, one thread at a time may use it. ----
 */

/* The object's client, or null. It outlives the object only with a reference of its own. */
KELVO_API zq_turn* zqnat_get_turn(zq_nat* nat);
/* Returns the new count; 0 for null. */
KELVO_API uint64_t zqnat_turn_add_ref(zq_turn* turn);
/* Drops a reference. */
KELVO_API void zqnat_turn_destroy(zq_turn* turn);

/* Wraps a datagram for `peer` into a buffer that lasts until the next call. 0 or -1. */
KELVO_API int zqnat_turn_handle_before_send(zq_turn* turn, const void* data, int length,
                                            const void** out_data, int* out_length,
                                            zqrudp_addr_t* peer);
/* Unwraps a datagram and tells whom it is from. 0, -2 when it carries no data, or -1 for null. */
KELVO_API int zqnat_turn_handle_after_recv(zq_turn* turn, const void* data, int length,
                                           const void** out_data, int* out_length,
                                           zqrudp_addr_t* peer);
/* Keeps the allocation alive; call it every second or so. A socket of -1 does nothing. */
KELVO_API void zqnat_turn_handle_refresh(zq_turn* turn, int socket);
/* Releases the allocation, if there is one. A socket of -1 does nothing. */
KELVO_API void zqnat_turn_handle_before_close(zq_turn* turn, int socket);
/* Sends the release whatever the state. 0 (also for null), or -1 when it could not be sent. */
KELVO_API int zqnat_turn_send_close_allocation(zq_turn* turn);

/* ---- From a NAT run to an RUDP socket ---- */

/* The caller's, from zqrudpnat_create_nat until after zqrudpnat_destroy_nat. Start with zeros. */
typedef struct zq_rudpnat_param_s {
  /* Set by the caller. The callback gets commands and the result, with `user` as its handle. */
  zq_event_callback callback;
  const char* option_text;
  void* user;

  /* Set by zqrudpnat_create_nat. Use `nat` to put commands, set transforms or stop. */
  struct zq_rudpnat_record* record;
  zq_nat* nat;

  /* Set by zqrudpnat_socket_ex: the chosen address in host byte order, and its class. */
  uint64_t peer_ip;
  uint32_t peer_port;
  uint32_t address_type;
} zq_rudpnat_param_s;

/* Creates the NAT object without starting it. 0, or -1 with `param` unchanged. */
KELVO_API int zqrudpnat_create_nat(zq_rudpnat_param_s* param, int is_server);

/* Run the NAT object to its end and return an RUDP socket over the opened path, or null. The
 * chooser takes a server socket and listens; the follower takes a client socket and connects to
 * the chosen address. zqnat_stop cancels the wait. Given a `raw_socket`, or no NAT object, these
 * are plain zqrudp_socket. */
KELVO_API zqrudp_socket_t zqrudpnat_socket_ex(uint64_t ip, uint32_t port, int raw_socket,
                                              int is_server, zq_rudpnat_param_s* param);
KELVO_API zqrudp_socket_t zqrudpnat_client_socket(uint64_t ip, uint32_t port, int raw_socket,
                                                  zq_rudpnat_param_s* param);
KELVO_API zqrudp_socket_t zqrudpnat_server_socket(uint64_t ip, uint32_t port, int raw_socket,
                                                  zq_rudpnat_param_s* param);

/* Stops and frees the NAT object, if there is one. An RUDP socket made from it lives on. */
KELVO_API void zqrudpnat_destroy_nat(zq_rudpnat_param_s* param);

#ifdef __cplusplus
}
#endif
