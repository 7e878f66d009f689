#include "zq/stun/stun_client.h"

#include "zq/address_text.h"
#include "zq/stun/outgoing_message.h"

namespace kelvo::core {
namespace {

constexpr std::chrono::milliseconds kDefaultRetry{500};
constexpr std::chrono::milliseconds kLongestRetry{5000};

}  // namespace

StunClient* zq_stun_create(const zq_kvlist* options, int socket, zemba::TimePoint now) {
  sockaddr_in server{};
  if (ft_parser_addr2(zq_kvlist_get(options, "nat_stun_server_addr", ""), &server) != 0) {
    return nullptr;
  }
  auto udp = UdpSocket::BorrowOrBind(socket);
  stun::TransactionId id;
  if (!udp || turn_generate_transaction_id(id.data()) != 0) return nullptr;
  const stun::RequestPacer pacer(
      now + SecondsOption(options, "nat_stun_delay_timeout_sec", {}),
      stun::RetryOption(options, "nat_stun_retry_tmo_msec", kDefaultRetry, kLongestRetry));
  return new StunClient{std::move(*udp), server, pacer, id};
}

void zq_stun_destroy(StunClient* client) { delete client; }

void zq_stun_do_next_request(StunClient* client, zemba::TimePoint now) {
  if (!client->mapped_address && client->pacer.IsDue(now)) zq_stun_send_bind_request(client, now);
}

int zq_stun_send_bind_request(StunClient* client, zemba::TimePoint now) {
  client->pacer.MarkSent(now);
  const stun::OutgoingMessage request(turn_msg_binding_request_create, client->transaction_id);
  return request.SendTo(client->socket.fd(), client->server) ? 0 : -1;
}

int zq_stun_handle_recv_message(StunClient* client, const void* message, int length,
                                const sockaddr_in* /*source*/) {
  turn_message answer;
  if (turn_parse_message(message, length, &answer, nullptr, nullptr) != 0) return -1;
  if (!client->mapped_address && stun::MethodOf(answer) == stun::Method::kBinding &&
      stun::HasTransactionId(answer, client->transaction_id) && !stun::IsError(answer)) {
    client->mapped_address = stun::XorAddressOf(answer.xor_mapped_address);
  }
  return 0;
}

}  // namespace kelvo::core
