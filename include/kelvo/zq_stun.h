/* Builds and parses the messages of STUN (RFC 5389) and TURN (RFC 5766, 6062 and 6156).
 *
 * A message is built as a gather list: one piece for the header and one for each attribute. Every
 * builder allocates its piece, stores it in `entry` and returns it, or returns null and leaves
 * `entry` alone. net_iovec_free_data frees the pieces.
 *
 * Start with a header of length 0 and add each attribute's `iov_len` to the header's `length`, in
 * host byte order. turn_add_message_integrity or turn_add_fingerprint then finishes the message
 * and turns that field to network byte order.
 *
 * A builder given a null `entry`, address or transaction id that it needs, or a null value of a
 * length above 0, returns null. The other functions return -1 for a null pointer that they need;
 * turn_calculate_fingerprint returns 0. */
#pragma once

#include "kelvo/export.h"
#include "kelvo/zq_net.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TURN_MAGIC_COOKIE 0x2112A442u

enum {
  TURN_TRANSACTION_ID_SIZE = 12,
  TURN_KEY_SIZE = 16,
  TURN_INTEGRITY_SIZE = 20,
  TURN_MAX_PEER_ADDRESSES = 5,
  TURN_FAMILY_IPV4 = 1,
  TURN_FAMILY_IPV6 = 2
};

typedef struct turn_msg_header {
  uint16_t type;
  uint16_t length;
  uint32_t cookie;
  uint8_t transaction_id[TURN_TRANSACTION_ID_SIZE];
} turn_msg_header;

/* ---- Headers ---- */

KELVO_API turn_msg_header* turn_msg_create(uint16_t type, uint16_t length, const uint8_t* tid,
                                           struct iovec* entry);

/* turn_msg_create for one message type each. */
typedef turn_msg_header* turn_msg_builder(uint16_t length, const uint8_t* tid, struct iovec* entry);
KELVO_API turn_msg_builder turn_msg_binding_request_create;
KELVO_API turn_msg_builder turn_msg_binding_response_create;
KELVO_API turn_msg_builder turn_msg_binding_error_create;
KELVO_API turn_msg_builder turn_msg_allocate_request_create;
KELVO_API turn_msg_builder turn_msg_allocate_response_create;
KELVO_API turn_msg_builder turn_msg_allocate_error_create;
KELVO_API turn_msg_builder turn_msg_refresh_request_create;
KELVO_API turn_msg_builder turn_msg_refresh_response_create;
KELVO_API turn_msg_builder turn_msg_refresh_error_create;
KELVO_API turn_msg_builder turn_msg_send_indication_create;
KELVO_API turn_msg_builder turn_msg_data_indication_create;
KELVO_API turn_msg_builder turn_msg_createpermission_request_create;
KELVO_API turn_msg_builder turn_msg_createpermission_response_create;
KELVO_API turn_msg_builder turn_msg_createpermission_error_create;
KELVO_API turn_msg_builder turn_msg_channelbind_request_create;
KELVO_API turn_msg_builder turn_msg_channelbind_response_create;
KELVO_API turn_msg_builder turn_msg_channelbind_error_create;
KELVO_API turn_msg_builder turn_msg_connect_request_create;
KELVO_API turn_msg_builder turn_msg_connect_response_create;
KELVO_API turn_msg_builder turn_msg_connect_error_create;
KELVO_API turn_msg_builder turn_msg_connectionbind_request_create;
KELVO_API turn_msg_builder turn_msg_connectionbind_response_create;
KELVO_API turn_msg_builder turn_msg_connectionbind_error_create;
KELVO_API turn_msg_builder turn_msg_connectionattempt_indication_create;

/* ---- Attributes ---- */

/* Copies `data` as it is. All other builders pad their value to a multiple of four bytes. */
KELVO_API void* turn_attr_create(uint16_t type, uint16_t length, struct iovec* entry,
                                 const void* data);

/* IPv4 or IPv6. An IPv4-mapped IPv6 address gives null. */
KELVO_API void* turn_attr_mapped_address_create(const struct sockaddr* address,
                                                struct iovec* entry);
KELVO_API void* turn_attr_alternate_server_create(const struct sockaddr* address,
                                                  struct iovec* entry);

/* IPv4 or IPv6. An IPv4-mapped IPv6 address is written as IPv4. */
KELVO_API void* turn_attr_xor_address_create(uint16_t type, const struct sockaddr* address,
                                             uint32_t cookie, const uint8_t* tid,
                                             struct iovec* entry);
KELVO_API void* turn_attr_xor_mapped_address_create(const struct sockaddr* address, uint32_t cookie,
                                                    const uint8_t* tid, struct iovec* entry);
KELVO_API void* turn_attr_xor_peer_address_create(const struct sockaddr* address, uint32_t cookie,
                                                  const uint8_t* tid, struct iovec* entry);
KELVO_API void* turn_attr_xor_relayed_address_create(const struct sockaddr* address,
                                                     uint32_t cookie, const uint8_t* tid,
                                                     struct iovec* entry);

/* A user name holds at most 512 bytes, the other texts 763. */
KELVO_API void* turn_attr_username_create(const char* text, size_t length, struct iovec* entry);
KELVO_API void* turn_attr_realm_create(const char* text, size_t length, struct iovec* entry);
KELVO_API void* turn_attr_nonce_create(const char* text, size_t length, struct iovec* entry);
KELVO_API void* turn_attr_software_create(const char* text, size_t length, struct iovec* entry);

KELVO_API void* turn_attr_data_create(const void* data, size_t length, struct iovec* entry);
KELVO_API void* turn_attr_unknown_attributes_create(const uint16_t* types, size_t count,
                                                    struct iovec* entry);
KELVO_API void* turn_attr_channel_number_create(uint16_t channel, struct iovec* entry);
KELVO_API void* turn_attr_lifetime_create(uint32_t seconds, struct iovec* entry);
KELVO_API void* turn_attr_requested_address_family_create(uint8_t family, struct iovec* entry);
KELVO_API void* turn_attr_requested_transport_create(uint8_t protocol, struct iovec* entry);
KELVO_API void* turn_attr_even_port_create(uint8_t flags, struct iovec* entry);
KELVO_API void* turn_attr_dont_fragment_create(struct iovec* entry);
KELVO_API void* turn_attr_reservation_token_create(const uint8_t token[8], struct iovec* entry);

/* The id is opaque, so its bytes are written in the order they are given. */
KELVO_API void* turn_attr_connection_id_create(uint32_t id, struct iovec* entry);

/* `hmac` is TURN_INTEGRITY_SIZE bytes, or null for zeros. */
KELVO_API void* turn_attr_message_integrity_create(const uint8_t* hmac, struct iovec* entry);
KELVO_API void* turn_attr_fingerprint_create(uint32_t value, struct iovec* entry);

/* ---- Finishing and sending ---- */

/* Append MESSAGE-INTEGRITY, FINGERPRINT or both behind the `*count` pieces of `entries`, which
 * must have room for them, and raise `*count`. 0, or -1 for an empty list. */
KELVO_API int turn_add_message_integrity(struct iovec* entries, size_t* count, const uint8_t* key,
                                         size_t key_length, int with_fingerprint);
KELVO_API int turn_add_fingerprint(struct iovec* entries, size_t* count);

/* HMAC-SHA1 and CRC-32 over the pieces in order. */
KELVO_API int turn_calculate_integrity_hmac_iov(const struct iovec* entries, size_t count,
                                                const uint8_t* key, size_t key_length,
                                                uint8_t out[TURN_INTEGRITY_SIZE]);
KELVO_API uint32_t turn_calculate_fingerprint(const struct iovec* entries, size_t count);

/* The long-term credential key. 0, or -1 when `capacity` is below TURN_KEY_SIZE. */
KELVO_API int turn_calculate_authentication_key(const char* user, const char* realm,
                                                const char* password, uint8_t* out,
                                                size_t capacity);

KELVO_API int turn_generate_transaction_id(uint8_t out[TURN_TRANSACTION_ID_SIZE]);

/* A server's nonce that is good for an hour: up to 48 characters, not terminated. 0, or -1 when
 * `capacity` is below 32. */
KELVO_API int turn_generate_nonce(char* out, size_t capacity, const uint8_t* key,
                                  size_t key_length);

/* Send the pieces as one datagram. The bytes sent, or -1. `total_length` is not used. */
KELVO_API int turn_send_message(int socket, const struct sockaddr* to, socklen_t to_length,
                                size_t total_length, const struct iovec* entries, size_t count);
KELVO_API int turn_udp_send(int socket, const struct sockaddr* to, socklen_t to_length,
                            const struct iovec* entries, size_t count);

/* ---- Parsing ---- */

/* Pointers into a parsed datagram, of any alignment. Each attribute points at its four header
 * bytes or is null; of a repeated type the last one is kept. */
typedef struct turn_message {
  const uint8_t* header;
  const uint8_t* mapped_address;
  const uint8_t* xor_mapped_address;
  const uint8_t* alternate_server;
  const uint8_t* nonce;
  const uint8_t* realm;
  const uint8_t* username;
  const uint8_t* error_code;
  const uint8_t* unknown_attributes;
  const uint8_t* message_integrity;
  const uint8_t* fingerprint;
  const uint8_t* software;
  const uint8_t* channel_number;
  const uint8_t* lifetime;
  const uint8_t* xor_peer_address[TURN_MAX_PEER_ADDRESSES];
  const uint8_t* data;
  const uint8_t* xor_relayed_address;
  const uint8_t* even_port;
  const uint8_t* requested_transport;
  const uint8_t* dont_fragment;
  const uint8_t* reservation_token;
  const uint8_t* requested_address_family;
  const uint8_t* connection_id;
  int xor_peer_address_overflow;
} turn_message;

/* 0 when the datagram has the size, length field and cookie of a STUN message, else -1. */
KELVO_API int turn_message_check(const void* message, long length);

/* Fills `out`, or returns -1 when turn_message_check does. `*unknown_count` gives the room in
 * `unknown` and receives the number of unknown comprehension-required types stored there; it may
 * be null. An attribute that overruns the message ends the walk. */
KELVO_API int turn_parse_message(const void* message, long length, turn_message* out,
                                 uint16_t* unknown, size_t* unknown_count);

/* Decodes the address bytes and the port (host byte order) of an XOR address. 0, or -1 unless the
 * address is the four bytes of IPv4. */
KELVO_API int turn_xor_addr_decode(const uint8_t* address, size_t address_length,
                                   uint16_t xored_port, const uint8_t* tid, struct sockaddr_in* out,
                                   int* out_length);

/* XORs an address and its port (host byte order) in place. 0, or -1 for an unknown family. */
KELVO_API int turn_xor_address_cookie(int family, uint8_t* address, uint16_t* port, uint32_t cookie,
                                      const uint8_t* tid);

#ifdef __cplusplus
}
#endif
