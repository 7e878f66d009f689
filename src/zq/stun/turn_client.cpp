#include "zq/stun/turn_client.h"

#include <algorithm>
#include <cstring>

#include "zq/address_text.h"
#include "zq/digest/md5.h"
#include "zq/stun/outgoing_message.h"

namespace kelvo::core {
namespace {

using stun::OutgoingMessage;

constexpr char kDefaultRealm[] = "kelvo";
constexpr char kDefaultSoftware[] = "my_turn_client 1.0";
constexpr std::chrono::milliseconds kDefaultRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{10000};
constexpr uint32_t kLifetimeSeconds = 120;
constexpr std::chrono::seconds kRefreshInterval{30};
// Shorter than the time for which routers remember a silent UDP flow.
constexpr std::chrono::seconds kIdleLimit{10};
constexpr size_t kMaxNonce = 512;
constexpr size_t kMaxKeyText = 510;

void ReadCredentials(const zq_kvlist* options, zq_turn& client) {
  client.username = zq_kvlist_get(options, "nat_turn_username", "");
  client.realm = zq_kvlist_get(options, "nat_turn_domain", kDefaultRealm);
  client.software = zq_kvlist_get(options, "nat_turn_software", kDefaultSoftware);
  const std::string text =
      client.username + ':' + client.realm + ':' + zq_kvlist_get(options, "nat_turn_password", "");
  crypto_md5_generate(client.key.data(), text.data(), std::min(text.size(), kMaxKeyText));
}

void AddCredentials(const zq_turn& client, OutgoingMessage& message) {
  message.Add(turn_attr_nonce_create, client.nonce.data(), client.nonce.size());
  message.Add(turn_attr_realm_create, client.realm.data(), client.realm.size());
  message.Add(turn_attr_username_create, client.username.data(), client.username.size());
}

void AddSoftware(const zq_turn& client, OutgoingMessage& message) {
  message.Add(turn_attr_software_create, client.software.data(), client.software.size());
}

void AddLease(const zq_turn& client, uint32_t lifetime_seconds, OutgoingMessage& request) {
  AddCredentials(client, request);
  request.Add(turn_attr_lifetime_create, lifetime_seconds);
  AddSoftware(client, request);
}

void AddPeer(const zq_turn& client, const zqrudp_addr_t* peer, OutgoingMessage& indication) {
  if (!peer || peer->length < 1 || peer->length > static_cast<int>(sizeof(sockaddr_in))) return;
  sockaddr_storage address{};
  std::memcpy(&address, peer->address, sizeof(sockaddr_in));
  indication.Add(turn_attr_xor_peer_address_create, reinterpret_cast<const sockaddr*>(&address),
                 TURN_MAGIC_COOKIE, client.transaction_id.data());
}

int SendRequest(zq_turn& client, const OutgoingMessage& request, zemba::TimePoint now) {
  client.pacer.MarkSent(now);
  client.last_sent = now;
  return request.SendTo(client.socket.fd(), client.server) ? 0 : -1;
}

// The first answer is a refusal that brings the nonce, the second one the allocation.
void HandleAllocateAnswer(zq_turn& client, const turn_message& answer) {
  if (!client.nonce.empty()) {
    if (stun::IsError(answer)) return;
    client.relayed_address = stun::XorAddressOf(answer.xor_relayed_address);
  } else if (answer.nonce) {
    const auto nonce = stun::ValueOf(answer.nonce);
    if (nonce.empty() || nonce.size() > kMaxNonce) return;
    client.nonce.assign(nonce.begin(), nonce.end());
    client.pacer.Hurry();
  }
}

void ReportPeer(const turn_message& indication, zqrudp_addr_t& peer) {
  const auto address = stun::XorAddressOf(indication.xor_peer_address[0]);
  if (!address) return;
  std::memcpy(peer.address, &*address, sizeof *address);
  peer.length = sizeof *address;
}

int Deliver(const void* data, size_t length, const void** out_data, int* out_length) {
  if (out_data) *out_data = data;
  if (out_length) *out_length = static_cast<int>(length);
  return 0;
}

}  // namespace

zq_turn* zq_turn_create(const zq_kvlist* options, int socket, zemba::TimePoint now) {
  sockaddr_in server{};
  if (ft_parser_addr2(zq_kvlist_get(options, "nat_turn_server_addr", ""), &server) != 0) {
    return nullptr;
  }
  auto udp = UdpSocket::BorrowOrBind(socket);
  if (!udp) return nullptr;
  const stun::RequestPacer pacer(
      now + SecondsOption(options, "nat_turn_delay_timeout_sec", {}),
      stun::RetryOption(options, "nat_turn_retry_tmo_msec", kDefaultRetry, kLongestRetry));
  TurnReference client(new zq_turn{std::move(*udp), server, pacer});
  ReadCredentials(options, *client);
  if (turn_generate_transaction_id(client->transaction_id.data()) != 0) return nullptr;
  return client.release();
}

uint64_t zq_turn_add_ref(zq_turn* client) { return client ? ++client->references : 0; }

uint64_t zq_turn_dec_ref(zq_turn* client) { return client ? --client->references : 0; }

void zq_turn_destroy(zq_turn* client) {
  if (zq_turn_dec_ref(client) == 0) delete client;
}

void zq_turn_do_next_request(zq_turn* client, zemba::TimePoint now) {
  if (client->relayed_address || !client->pacer.IsDue(now)) return;
  zq_turn_send_alloc_address_request(client, !client->nonce.empty(), now);
}

int zq_turn_send_alloc_address_request(zq_turn* client, int authenticated, zemba::TimePoint now) {
  if (client->username.empty() || client->realm.empty()) return -1;
  OutgoingMessage request(turn_msg_allocate_request_create, client->transaction_id);
  if (authenticated) {
    if (client->nonce.empty()) return -1;
    AddLease(*client, kLifetimeSeconds, request);
    request.Add(turn_attr_requested_transport_create, uint8_t{IPPROTO_UDP});
    request.Add(turn_attr_requested_address_family_create, uint8_t{TURN_FAMILY_IPV4});
    request.Sign(client->key);
  }
  return SendRequest(*client, request, now);
}

int zq_turn_send_refresh_allocation(zq_turn* client, uint32_t lifetime_seconds,
                                    zemba::TimePoint now) {
  OutgoingMessage request(turn_msg_refresh_request_create, client->transaction_id);
  AddLease(*client, lifetime_seconds, request);
  request.Sign(client->key);
  return SendRequest(*client, request, now);
}

int zq_turn_handle_recv_message(zq_turn* client, const void* data, int length,
                                const void** out_data, int* out_length, zqrudp_addr_t* peer) {
  turn_message message;
  if (turn_parse_message(data, length, &message, nullptr, nullptr) != 0) {
    return Deliver(data, static_cast<size_t>(length), out_data, out_length);
  }
  const stun::Method method = stun::MethodOf(message);
  if (method == stun::Method::kData && peer) ReportPeer(message, *peer);

  if (client->relayed_address && message.data) {
    const auto payload = stun::ValueOf(message.data);
    return Deliver(payload.data(), payload.size(), out_data, out_length);
  }
  if (!client->relayed_address && method == stun::Method::kAllocate &&
      stun::HasTransactionId(message, client->transaction_id)) {
    HandleAllocateAnswer(*client, message);
  }
  return kTurnConsumed;
}

int zq_turn_handle_after_recv(zq_turn* client, const void* data, int length, const void** out_data,
                              int* out_length, zqrudp_addr_t* peer) {
  return zq_turn_handle_recv_message(client, data, length, out_data, out_length, peer);
}

int zq_turn_handle_before_send(zq_turn* client, const void* data, int length, const void** out_data,
                               int* out_length, const zqrudp_addr_t* peer, zemba::TimePoint now) {
  if (length < 0) return -1;
  const auto data_size = static_cast<size_t>(length);
  OutgoingMessage indication(turn_msg_send_indication_create, client->transaction_id);
  AddCredentials(*client, indication);
  AddSoftware(*client, indication);
  indication.Add(turn_attr_data_create, data, data_size);
  AddPeer(*client, peer, indication);
  indication.Sign(client->key);

  const size_t size = indication.CopyTo(client->send_buffer);
  if (size == 0 || size > data_size + kTurnFramingRoom) return -1;
  client->last_sent = now;
  return Deliver(client->send_buffer.data(), size, out_data, out_length);
}

void zq_turn_handle_refresh(zq_turn* client, int socket, zemba::TimePoint now) {
  if (socket == kNoSocket || !client->relayed_address) return;
  const bool fresh = client->last_refreshed && now - *client->last_refreshed <= kRefreshInterval;
  if (fresh && now - client->last_sent <= kIdleLimit) return;
  zq_turn_send_refresh_allocation(client, kLifetimeSeconds, now);
  client->last_refreshed = now;
}

void zq_turn_handle_before_close(zq_turn* client, int socket) {
  if (socket != kNoSocket && client->relayed_address) zq_turn_send_refresh_allocation(client, 0);
}

}  // namespace kelvo::core
