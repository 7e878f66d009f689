#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "kelvo/zq_nat.h"
#include "zemba/clock.h"
#include "zq/stun/request_pacer.h"
#include "zq/stun/wire.h"
#include "zq/udp_socket.h"

// Obtains a relayed address on a TURN server, then carries an RUDP channel's datagrams through it.
// It has no thread: the NAT thread drives it until it is allocated, and after that the RUDP core's
// thread. Only `references` is touched by several threads at once.
struct zq_turn {
  kelvo::core::UdpSocket socket;
  sockaddr_in server;
  kelvo::core::stun::RequestPacer pacer;

  std::string username;
  std::string realm;
  std::string software;
  kelvo::core::stun::Key key{};
  // One id serves every message of the client's life.
  kelvo::core::stun::TransactionId transaction_id{};

  // Empty until the server has challenged the first request.
  std::string nonce;
  // Set once the allocation exists.
  std::optional<sockaddr_in> relayed_address;

  zemba::TimePoint last_sent{};
  std::optional<zemba::TimePoint> last_refreshed;

  // The latest Send indication.
  std::array<uint8_t, 3000> send_buffer{};
  std::atomic<uint64_t> references = 1;
};

namespace kelvo::core {

// The most bytes that a Send indication adds to a datagram.
inline constexpr int kTurnFramingRoom = 200;
// The result for a datagram that was meant for the client itself.
inline constexpr int kTurnConsumed = -2;

// Borrows `socket`, or binds one for kNoSocket. Null when the server's address does not resolve.
zq_turn* zq_turn_create(const zq_kvlist* options, int socket,
                        zemba::TimePoint now = zemba::Clock::now());

// These return the new count, 0 for null. Only zq_turn_destroy frees a client that reaches 0.
uint64_t zq_turn_add_ref(zq_turn* client);
uint64_t zq_turn_dec_ref(zq_turn* client);
void zq_turn_destroy(zq_turn* client);

struct TurnReleaser {
  void operator()(zq_turn* client) const { zq_turn_destroy(client); }
};
using TurnReference = std::unique_ptr<zq_turn, TurnReleaser>;

// Sends the Allocate request if it is due and there is no allocation yet.
void zq_turn_do_next_request(zq_turn* client, zemba::TimePoint now = zemba::Clock::now());

// These send at once and return 0 or -1. A lifetime of 0 releases the allocation.
int zq_turn_send_alloc_address_request(zq_turn* client, int authenticated,
                                       zemba::TimePoint now = zemba::Clock::now());
int zq_turn_send_refresh_allocation(zq_turn* client, uint32_t lifetime_seconds,
                                    zemba::TimePoint now = zemba::Clock::now());

// Takes a datagram from the socket. 0 when the out arguments, which may be null, name data for the
// application, else kTurnConsumed.
int zq_turn_handle_recv_message(zq_turn* client, const void* data, int length,
                                const void** out_data, int* out_length, zqrudp_addr_t* peer);

// The channel's hooks; see their zqnat_turn_ counterparts.
int zq_turn_handle_after_recv(zq_turn* client, const void* data, int length, const void** out_data,
                              int* out_length, zqrudp_addr_t* peer);
int zq_turn_handle_before_send(zq_turn* client, const void* data, int length, const void** out_data,
                               int* out_length, const zqrudp_addr_t* peer,
                               zemba::TimePoint now = zemba::Clock::now());
void zq_turn_handle_refresh(zq_turn* client, int socket,
                            zemba::TimePoint now = zemba::Clock::now());
void zq_turn_handle_before_close(zq_turn* client, int socket);

}  // namespace kelvo::core
