/* The building blocks under NAT traversal: IPv4 UDP sockets, gather lists and random bytes.
 *
 * A function given a null buffer, list or address that it needs does nothing: it returns -1, or 0
 * where it counts or answers yes or no. */
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "kelvo/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What zq_recvfrom and zq_sendto return when they would block or were interrupted. */
enum { ZQ_SOCKET_AGAIN = -2 };

/* A socket bound to `port` (0: any) on all local addresses, or -1. */
KELVO_API int zq_udp_socket_create(uint16_t port);

/* Closes the socket. -1 is ignored. */
KELVO_API void zq_socket_close(int socket);

/* Sets the socket's status flags to non-blocking alone, or to none. 0 or -1. */
KELVO_API int zq_socket_set_nonblocking(int socket, int on);

/* Reads one datagram. Its size, ZQ_SOCKET_AGAIN or -1. */
KELVO_API int zq_recvfrom(int socket, void* buffer, int length, struct sockaddr* from,
                          socklen_t* from_length);

/* Sends one datagram. `length` when all of it left, else ZQ_SOCKET_AGAIN or -1. */
KELVO_API int zq_sendto(int socket, const void* buffer, int length, const struct sockaddr* to,
                        socklen_t to_length);

/* Stores up to `max` of this host's inner addresses (ZQNAT_ADDR_INNER), each with `port`, in
 * interface order, and returns how many. `socket` is not used. */
KELVO_API int zq_get_local_addrlist(int socket, uint16_t port, struct sockaddr_in* out, int max);

/* 0 when address and port are equal, else -1. */
KELVO_API int zq_addr_cmp(const struct sockaddr_in* a, const struct sockaddr_in* b);

/* One datagram into, or out of, a gather list. The results are those of recvmsg and sendmsg. */
KELVO_API ssize_t net_sock_readv(int socket, struct iovec* entries, size_t count,
                                 struct sockaddr* from, socklen_t* from_length);
KELVO_API ssize_t net_sock_writev(int socket, const struct iovec* entries, size_t count,
                                  const struct sockaddr* to, socklen_t to_length);

/* Frees the pieces that the builders of kelvo/zq_stun.h made, and clears their pointers. */
KELVO_API void net_iovec_free_data(struct iovec* entries, size_t count);

/* 1 for a 6to4 or Teredo address, else 0. */
KELVO_API int net_ipv6_address_is_tunneled(const uint8_t address[16]);

/* Fill `out` from the system's secure random source. 0, or -1 when that source fails. */
KELVO_API int crypto_random_bytes_generate(uint8_t* out, size_t size);
KELVO_API int rand_bytes(uint8_t* out, size_t size);

/* Writes two lowercase digits for each byte, as many whole pairs as fit, and no terminator. */
KELVO_API void sys_convert_to_hex(const uint8_t* in, size_t size, char* out, size_t capacity);

/* Prints fewer than 128 bytes as a line of hex on standard error; more print nothing. */
KELVO_API void crypto_digest_print(const uint8_t* in, size_t size);

KELVO_API int sys_is_big_endian(void);
KELVO_API int sys_is_little_endian(void);

#ifdef __cplusplus
}
#endif
