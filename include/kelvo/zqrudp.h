/* Reliable UDP: an ordered byte stream over IPv4 UDP. The NAT and file-transfer functions hand out
 * and take the sockets of this interface.
 *
 * Any thread may call any function, also while another is blocked on the same socket. Addresses and
 * ports are in host byte order. A timeout is in milliseconds: 0 never waits, and a negative one
 * waits without limit. */
#pragma once

#include <stdint.h>

#include "kelvo/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A handle is a number below 2^63 in the guise of a pointer, so it can travel as decimal text.
 * Numbers are never reused: a call with a closed or made-up handle fails harmlessly. */
typedef struct zqrudp_handle_s* zqrudp_socket_t;
/* The UDP socket under an RUDP socket. A listener shares its channel with the sockets it accepts,
 * and the channel lasts until the last of them has been closed and has drained. */
typedef struct zqrudp_handle_s* zqrudp_channel_t;

#ifdef __cplusplus
#define ZQ_RUDP_INVALID_SOCKET nullptr
#else
#define ZQ_RUDP_INVALID_SOCKET ((zqrudp_socket_t)0)
#endif

enum {
  ZQRUDP_OK = 0,
  ZQRUDP_FAILED = -1,     /* also: the connection is over */
  ZQRUDP_WOULD_BLOCK = -2 /* nothing could be done within the timeout */
};

enum { ZQRUDP_NO_RAW_SOCKET = -1 };

enum { ZQRUDP_LEVEL_SOCKET = 0, ZQRUDP_LEVEL_CHANNEL = 1 };

/* Options of ZQRUDP_LEVEL_SOCKET. Each acts on its own side alone and may be changed at any time.
 * An accepted socket starts with the values of its listener. */
enum {
  /* int, at least 32: the most stream bytes in one datagram. No datagram of stream bytes is longer
   * than 1400 bytes, whatever the value. */
  ZQRUDP_OPT_MSS = 2,
  /* int, at least 3, by default 30: seconds of silence after which the peer counts as dead. A peer
   * that is merely idle, or does not read, still answers. */
  ZQRUDP_OPT_DEAD_PEER_SECONDS = 3,
  /* uint32_t, read only: stream bytes sent, received and acknowledged in the last second. */
  ZQRUDP_OPT_SEND_RATE = 7,
  ZQRUDP_OPT_RECV_RATE = 8,
  ZQRUDP_OPT_ACK_RATE = 32,
  /* uint64_t, read only: stream bytes that the peer has acknowledged. */
  ZQRUDP_OPT_ACKED_BYTES = 10,
  /* struct sockaddr_in, read only: the peer; behind a relay, the far peer. */
  ZQRUDP_OPT_PEER_ADDRESS = 12,
  /* int, read only: the descriptor of the UDP socket, which stays the core's. */
  ZQRUDP_OPT_DESCRIPTOR = 14,
  /* int, read only: 0 while all is well, else the errno value that ended the connection: ETIMEDOUT
   * (no answer), ECONNREFUSED, ECONNRESET (the peer closed) or ESHUTDOWN (this side did). */
  ZQRUDP_OPT_ERROR = 15,
  /* int, 0 to 800: bytes of those 1400 to leave free for the framing of a relay. */
  ZQRUDP_OPT_DATAGRAM_ROOM = 17,
  /* zqrudp_channel_t, read only. */
  ZQRUDP_OPT_CHANNEL = 18,
  /* int: the most stream bytes to send a second; 0 or less means no limit. */
  ZQRUDP_OPT_RATE_LIMIT = 33,

  /* Tuning hints, write only. */
  /* int: the most datagrams sent in one burst; 0 or less means the default. */
  ZQRUDP_OPT_MAX_BURST = 0,
  /* int: 0 for standard congestion control, anything else for its high-speed variant. */
  ZQRUDP_OPT_CC_MODE = 5,
  /* Accepted, but without effect: a double, an int and an int. */
  ZQRUDP_OPT_FRIENDLINESS = 29,
  ZQRUDP_OPT_NEG_SBUF_LIST = 31,
  ZQRUDP_OPT_FEC = 217
};

/* Options of ZQRUDP_LEVEL_CHANNEL. */
enum {
  /* void*, for the hooks' own use. Set: `value` is the pointer itself. Get: `value` points to the
   * variable that receives it. */
  ZQRUDP_OPT_CHANNEL_USER_DATA = 133,
  /* zqrudp_channel_hooks_t, write only, copied. It can be set once; do so before listening. */
  ZQRUDP_OPT_CHANNEL_HOOKS = 136
};

/* A socket address as the hooks see it: a struct sockaddr_in at the start of `address`. */
typedef struct zqrudp_addr_s {
  unsigned char address[64];
  int32_t length;
} zqrudp_addr_t;

/* Lets a relay client stand between a channel and the network. Any hook may be null. Hooks run one
 * at a time on the core's thread, with no lock held. They may get and set options, but must neither
 * wait nor start or stop the core. None runs once the process is exiting; datagrams that
 * needed one are dropped from then on. */
typedef struct zqrudp_channel_hooks_s {
  /* Wraps a datagram meant for `peer`. After a result of 0 the bytes named by the out arguments go
   * to the address that the peer's datagrams really come from; anything else drops the datagram. */
  int (*before_send)(zqrudp_channel_t channel, const void* data, int length, const void** out_data,
                     int* out_length, zqrudp_addr_t* peer);
  /* Unwraps a datagram, and may replace its source in `peer` with the far peer. After a result of 0
   * the core reads the bytes named by the out arguments; anything else consumes the datagram. */
  int (*after_recv)(zqrudp_channel_t channel, const void* data, int length, const void** out_data,
                    int* out_length, zqrudp_addr_t* peer);
  /* Runs once, just before the descriptor is closed. */
  void (*before_close)(zqrudp_channel_t channel, int descriptor);
  /* Runs every second. */
  void (*refresh)(zqrudp_channel_t channel, int descriptor);
  /* Runs once, last of all. The channel's user data can still be read. */
  void (*quit)(zqrudp_channel_t channel);
} zqrudp_channel_hooks_t;

/* Starts the core, or counts one more user of it. No key of `option_text`, which may be null, has a
 * meaning here. Returns 0 or -1. */
KELVO_API int zqrudp_init(const char* option_text);
/* Balances one zqrudp_init; -1 when there is none to balance. Sessions are counted apart, so this
 * never stops a core that one of them uses. The last user to leave closes what is still open, waits
 * up to five seconds for accepted bytes to be delivered, and ends the core's threads. */
KELVO_API int zqrudp_uninit(void);
/* Notes how connections begin and end in `file`, or on standard error when that is null or empty.
 * Level 0 turns the log off and any other turns it on; `option` has no effect. Returns 0 or -1. */
KELVO_API int zqrudp_init_log(int level, int option, const char* file);

/* Makes a socket bound to `ip` and `port`; 0 means any. A port in use is a failure; one whose
 * closed sockets still drain is waited for, two seconds at most. Given a `raw_socket`, it adopts
 * that UDP socket instead, but only on success; datagrams of other protocols that still reach it
 * are ignored. Only a server socket can listen and only a client socket can connect. Returns null
 * on failure, also when the core is not running. */
KELVO_API zqrudp_socket_t zqrudp_socket(uint64_t ip, uint32_t port, int raw_socket, int is_server);
/* Starts taking connections, each answered from the address that was dialled. Returns 0 or -1. */
KELVO_API int zqrudp_listen(zqrudp_socket_t listener);
/* Takes a connection whose handshake is complete. It outlives the listener. Returns 0, -2 when none
 * came in time, or -1, also for a null `accepted`. */
KELVO_API int zqrudp_accept(zqrudp_socket_t listener, zqrudp_socket_t* accepted, int timeout_ms);
/* Connects, once in a socket's life. Returns 0, or -1 on failure or when the time ran out. With a
 * timeout of 0 it returns 0 at once and keeps trying until the socket is shut down; the socket
 * turns writable when the outcome is known, and ZQRUDP_OPT_ERROR tells which it is. */
KELVO_API int zqrudp_connect(zqrudp_socket_t socket, uint64_t ip, uint32_t port, int timeout_ms);

/* Takes as many bytes as there is room for. Returns their count (at least 1), -2 when there was no
 * room in time, or -1 when the connection is over, `length` is below 1 or `data` is null. `flags`
 * has no effect. */
KELVO_API int zqrudp_send(zqrudp_socket_t socket, const void* data, int length, int timeout_ms,
                          int flags);
/* Gives the bytes that have arrived. Returns their count (never 0), -2 when none came in time, or
 * -1 for a null `buffer` and once the peer has closed or died and all that it sent was read.
 * `flags` has no effect. */
KELVO_API int zqrudp_recv(zqrudp_socket_t socket, void* buffer, int length, int timeout_ms,
                          int flags);

/* Ends the connection or the listening, and makes pending calls fail. It does not block: bytes that
 * zqrudp_send took are still delivered, and then the peer sees the end. A peer that takes none for
 * ZQRUDP_OPT_DEAD_PEER_SECONDS is given up. Returns 0 or -1. */
KELVO_API int zqrudp_shutdown(zqrudp_socket_t socket);
/* Shuts the socket down and gives up its handle. Returns 0 or -1. */
KELVO_API int zqrudp_close(zqrudp_socket_t socket);

/* `handle` is a socket or a channel, as `level` says, and `length` the size of the option's type.
 * Both return 0, or -1 for an unknown handle or option, a wrong length, a null `value` or a value
 * out of range. */
KELVO_API int zqrudp_set_opt(zqrudp_socket_t handle, int level, int option, const void* value,
                             int length);
KELVO_API int zqrudp_get_opt(zqrudp_socket_t handle, int level, int option, void* value,
                             int length);

#ifdef __cplusplus
}
#endif
