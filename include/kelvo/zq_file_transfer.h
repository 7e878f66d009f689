/* File transfer over reliable UDP. Nothing is encrypted, not even the authentication text.
 *
 * A sender connects to one receiver, authenticates, and works through the tasks that its owner
 * adds. An acceptor takes any number of connections on one port, for its owner to start a receiver
 * on each. Every object runs one thread from its creation until ZQFT_MSG_EXIT; the first failure
 * ends it. The owner then calls stop, wait and destroy.
 *
 * Any thread may call any function, also from an event, except that an object is never waited for
 * or destroyed from one of its own events. Events may come before create has returned. With a null
 * handle, task, option or command text a function returns -1, 0 for a port, or null, and does
 * nothing. A null option text counts as an empty one, and a null callback hears nothing.
 *
 * Options and tasks are key/value texts (kelvo/zq_kvlist.h), listed here with their defaults. Both
 * a sender and a receiver take:
 *
 *   auth_msg                         must be the same on both sides
 *   rudp_raw_socket             0    an RUDP socket to take over: a sender connects it, a receiver
 *                                    expects it connected and leaves its options alone
 *   has_nat                     0    non-zero: meet through NAT traversal, with the options of
 *                                    kelvo/zq_nat.h; only the receiver sets nat_is_chooser
 *   rudp_mss                    0    ZQRUDP_OPT_MSS, if at least 32
 *   rudp_max_heartbeat_tmo_sec  0    ZQRUDP_OPT_DEAD_PEER_SECONDS, if at least 3
 *   rudp_cc_mode                0    ZQRUDP_OPT_CC_MODE
 *   rudp_enable_fec             0    ZQRUDP_OPT_FEC
 *
 * With has_nat the callback also gets ZQNAT_MSG_SEND_CMD and ZQNAT_MSG_RESULT, on the NAT thread.
 * The owner carries each command to the peer's put_nat_cmd. The socket that the result names stays
 * the object's. */
#pragma once

#include <stdint.h>

#include "kelvo/export.h"
#include "kelvo/zq_kvlist.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zqft_sender zqft_sender;
typedef struct zqft_recver zqft_recver;
typedef struct zqft_acceptor zqft_acceptor;

/* The type of the events below. They are raised on the object's own thread. */
enum { ZQFT_EVENT_FT = 2 };

enum {
  ZQFT_MSG_START = 1,
  ZQFT_MSG_CONNECT = 2, /* the outcome of connecting or accepting */
  ZQFT_MSG_CONNECTED = 3,
  ZQFT_MSG_AUTH = 4, /* the outcome of authentication */

  /* The list of these is the task. A file's task gathers results as it goes:
   *
   *   out_file_size, out_file_start_pos   both sides
   *   out_file_curr_pos                   both sides: bytes moved, not counting the start position
   *   out_file_rate                       both sides: bytes a second
   *   out_file_curr_ack_pos               sender: of the bytes moved, about how many have arrived
   *   out_file_ack_rate                   sender: bytes a second
   *   out_save_file_name                  receiver: where the file ends up
   *   out_save_file_name_tmp              receiver: where it grows */
  ZQFT_MSG_TASK_BEGIN = 5,
  ZQFT_MSG_TASK_PROGRESS = 6,
  ZQFT_MSG_TASK_END = 7, /* with 0, the file or directory is in place */
  ZQFT_MSG_PAUSE = 8,
  ZQFT_MSG_RESUME = 9,
  ZQFT_MSG_QUEUE_END = 10,

  /* The last event, always with error 0. */
  ZQFT_MSG_EXIT = 12,
  /* From an acceptor. The list holds "out_remote_addr" and "out_rudp_socket", a connection that is
   * now the owner's and suits a receiver's rudp_raw_socket. */
  ZQFT_MSG_ACCEPT = 13
};

enum {
  ZQFT_OK = 0,
  ZQFT_ERROR_FAILED = -1, /* no closer reason; above all, a task's last packet went astray */
  ZQFT_ERROR_STOPPED = -100,
  ZQFT_ERROR_FILE = -101,
  ZQFT_ERROR_DIRECTORY = -102,
  /* Also a stop while accepting, sending or receiving, and a sender that has not authenticated
   * within the receiver's accept_timeout_sec. */
  ZQFT_ERROR_NETWORK = -103,
  ZQFT_ERROR_AUTH = -104,
  /* Also a bad remote_addr; on a receiver, a path outside the save path or through a link below
   * it, something other than a file of its own (no link, no second name) where the file grows, a
   * file name longer than its file system takes, and a file_size that is not a number of digits or
   * is beyond the largest file offset. */
  ZQFT_ERROR_BAD_TASK = -105,
  ZQFT_ERROR_SIZE = -106,
  ZQFT_ERROR_UNEXPECTED_PACKET = -108,
  ZQFT_ERROR_RENAME = -109
};

/* Start the RUDP core, which every object needs. 0 or -1. zqft_init2 also passes rudp_log_level,
 * rudp_log_opt and rudp_log_fn to zqrudp_init_log, unless the level is 0. */
KELVO_API int zqft_init(const char* option_text);
KELVO_API int zqft_init2(const char* option_text);
/* Balances either, as zqrudp_uninit does. */
KELVO_API int zqft_uninit(void);

/* ---- Sender ----
 *
 *   remote_addr               the receiver's host:port, unless has_nat is set
 *   connect_timeout_sec  30
 *   file_block_size      4096 file bytes in a packet, 1024 to 31744
 *   send_pause_cmd       0    non-zero: the receiver hears of pauses, and only files pause
 *   rudp_neg_sbuf_list   0    ZQRUDP_OPT_NEG_SBUF_LIST */

enum { ZQFT_CTRL_PAUSE = 1, ZQFT_CTRL_RESUME = 2 };

/* Null on failure. */
KELVO_API zqft_sender* zqft_sender_create(const char* option_text, void* user,
                                          zq_event_callback callback);
/* Does not block. */
KELVO_API void zqft_sender_stop(zqft_sender* sender);
KELVO_API void zqft_sender_wait(zqft_sender* sender);
/* Stops and waits, if the owner has not. */
KELVO_API void zqft_sender_destroy(zqft_sender* sender);

/* Queues a task; 0, or -1 after a stop. Its task_token and its keys that begin with "X_UIFP_" reach
 * the receiver's events. By its method:
 *
 *   sendfile     full_file_name                a path with at least one slash
 *                short_path                    the directory below the receiver's save path
 *                file_enable_breakpoint  0     non-zero: go on from where an earlier try ended
 *                file_update_time_msec   1000  between progress events, 100 at least
 *   mkdir        dir_path                      below the receiver's save path
 *   taskque_end                                ends both sides */
KELVO_API int zqft_sender_add_task(zqft_sender* sender, const char* task_text);
/* 0, or -1 for anything but a ZQFT_CTRL_ command. */
KELVO_API int zqft_sender_ctrl(zqft_sender* sender, int command);
/* "option:set_rate_limit" with max_rate, in bytes a second, or "option:set_rudp_friendly" with
 * friendly, 1 to 99. 0, or -1 for anything else and while NAT traversal has found no path. */
KELVO_API int zqft_sender_setopt(zqft_sender* sender, const char* text);
KELVO_API void zqft_sender_put_nat_cmd(zqft_sender* sender, const char* text);

KELVO_API void* zqft_sender_get_user_data(zqft_sender* sender);
/* The lists stay the object's. The NAT object's is null without has_nat. */
KELVO_API zq_kvlist* zqft_sender_get_kvcfg(zqft_sender* sender);
KELVO_API zq_kvlist* zqft_sender_get_nat_kvcfg(zqft_sender* sender);

/* ---- Receiver ----
 *
 *   file_save_path           required; no sender can make it write anywhere else
 *   what_if_file_exists  0   1: keep the old file and number the new one, as in "report(1).txt"
 *   listen_port          0   0 means any
 *   accept_timeout_sec   30  3 at least; how long a sender may take to connect, and then to
 *                            authenticate, however the receiver got its connection. Missing
 *                            either ends with ZQFT_ERROR_NETWORK, in ZQFT_MSG_CONNECT or
 *                            ZQFT_MSG_AUTH
 *
 * The save path may be a link, but nothing below it is reached through one: a task that meets a
 * link there ends with ZQFT_ERROR_BAD_TASK. During ZQFT_MSG_TASK_BEGIN the owner may set another
 * file_save_path in the task, which may be a link too.
 *
 * A file grows under a temporary name in its directory, made from its name and identity and
 * shortened where the file system needs it; a file_enable_breakpoint task for the same, unchanged
 * file goes on from there. Transfers of one file to one directory take turns: a receiver, of this
 * process or another, waits while another still has the file, until it is stopped or its sender
 * has gone, which ends the task with ZQFT_ERROR_NETWORK. */

/* Null on failure. */
KELVO_API zqft_recver* zqft_recver_create(const char* option_text, void* user,
                                          zq_event_callback callback);
/* Does not block. */
KELVO_API void zqft_recver_stop(zqft_recver* receiver);
KELVO_API void zqft_recver_wait(zqft_recver* receiver);
/* Waits, but does not stop. */
KELVO_API void zqft_recver_destroy(zqft_recver* receiver);

KELVO_API void zqft_recver_put_nat_cmd(zqft_recver* receiver, const char* text);

KELVO_API void* zqft_recver_get_user_data(zqft_recver* receiver);
/* A receiver that accepts adds "out_remote_addr" just before ZQFT_MSG_CONNECT. Until then, use the
 * list from its events only. */
KELVO_API zq_kvlist* zqft_recver_get_kvcfg(zqft_recver* receiver);
KELVO_API zq_kvlist* zqft_recver_get_nat_kvcfg(zqft_recver* receiver);
/* The port it listens on; with rudp_raw_socket or has_nat, just the listen_port option. */
KELVO_API uint32_t zqft_recver_get_listen_port(zqft_recver* receiver);

/* ---- Acceptor ----
 *
 *   listen_port  0  0 means any
 *   rudp_mss     0  for each connection, if at least 32 */

/* Null on failure. */
KELVO_API zqft_acceptor* zqft_acceptor_create(const char* option_text, void* user,
                                              zq_event_callback callback);
/* Does not block. Connections that were handed out live on. */
KELVO_API void zqft_acceptor_stop(zqft_acceptor* acceptor);
KELVO_API void zqft_acceptor_wait(zqft_acceptor* acceptor);
/* Stops and waits, if the owner has not. */
KELVO_API void zqft_acceptor_destroy(zqft_acceptor* acceptor);

KELVO_API void* zqft_acceptor_get_user_data(zqft_acceptor* acceptor);
KELVO_API zq_kvlist* zqft_acceptor_get_kvcfg(zqft_acceptor* acceptor);
KELVO_API uint32_t zqft_acceptor_get_listen_port(zqft_acceptor* acceptor);

#ifdef __cplusplus
}
#endif
