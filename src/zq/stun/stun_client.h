#pragma once

#include <optional>

#include "zemba/clock.h"
#include "zq/stun/request_pacer.h"
#include "zq/stun/wire.h"
#include "zq/udp_socket.h"

namespace kelvo::core {

// Asks a STUN server for the public address of a socket until it answers. It has no thread and
// reads nothing itself: its owner's thread drives it with the functions below.
struct StunClient {
  UdpSocket socket;
  sockaddr_in server;
  stun::RequestPacer pacer;
  stun::TransactionId transaction_id{};
  // Set once the server has answered.
  std::optional<sockaddr_in> mapped_address;
};

// Borrows `socket`, or binds one for kNoSocket. Null when the server's address does not resolve.
StunClient* zq_stun_create(const zq_kvlist* options, int socket,
                           zemba::TimePoint now = zemba::Clock::now());
void zq_stun_destroy(StunClient* client);

// Sends the Binding request if it is due and still unanswered.
void zq_stun_do_next_request(StunClient* client, zemba::TimePoint now = zemba::Clock::now());
// Sends it in any case. 0 or -1.
int zq_stun_send_bind_request(StunClient* client, zemba::TimePoint now = zemba::Clock::now());

// Takes a datagram from the socket. 0, or -1 when it is no STUN message. An answer is recognised
// by its transaction id, so `source` is not used.
int zq_stun_handle_recv_message(StunClient* client, const void* message, int length,
                                const sockaddr_in* source);

}  // namespace kelvo::core
