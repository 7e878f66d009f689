// Datagrams into the STUN parser, a STUN client and a TURN client.
//
//   message type attributes    with the right length, the cookie and the clients' transaction id
//   raw bytes
#include <algorithm>

#include "support/script.h"
#include "support/target.h"
#include "zq/stun/stun_client.h"
#include "zq/stun/turn_client.h"

namespace kelvo::fuzz {
namespace {

using namespace core;
// Unlike a string it ends with its last byte, so that reading past that is noticed.
using Datagram = std::vector<uint8_t>;

constexpr stun::TransactionId kTransactionId{};
constexpr const char* kOptions =
    "nat_stun_server_addr:127.0.0.1:3478\r"
    "nat_turn_server_addr:127.0.0.1:3478\r"
    "nat_turn_username:user\r";

std::string Message(Step& step) {
  std::string message;
  AppendBigEndian(message, step.Number(), 2);
  std::string attributes = step.Bytes();
  attributes.resize(stun::Padded(attributes.size()));
  AppendBigEndian(message, attributes.size(), 2);
  AppendBigEndian(message, TURN_MAGIC_COOKIE, 4);
  return message.append(kTransactionId.begin(), kTransactionId.end()) + attributes;
}

bool Holds(const Datagram& datagram, std::span<const uint8_t> part) {
  return part.data() >= datagram.data() &&
         part.data() + part.size() <= datagram.data() + datagram.size();
}

void Parse(const Datagram& datagram) {
  turn_message message;
  uint16_t unknown[2];
  size_t count = std::size(unknown);
  if (turn_parse_message(datagram.data(), std::ssize(datagram), &message, unknown, &count) != 0) {
    return;
  }
  for (const uint8_t* attribute :
       {message.mapped_address, message.error_code, message.realm, message.message_integrity,
        message.fingerprint, message.xor_peer_address[TURN_MAX_PEER_ADDRESSES - 1]}) {
    Check(!attribute || Holds(datagram, stun::ValueOf(attribute)), "attributes lie within");
  }
}

// Whatever the client hands over goes back to where it came from.
void Echo(zq_turn& turn, const Datagram& datagram) {
  const void* data = nullptr;
  int length = 0;
  zqrudp_addr_t peer{};
  if (zq_turn_handle_after_recv(&turn, datagram.data(), static_cast<int>(datagram.size()), &data,
                                &length, &peer) != 0) {
    return;
  }
  Check(Holds(datagram, {static_cast<const uint8_t*>(data), static_cast<size_t>(length)}),
        "relayed data lies within its datagram");
  if (zq_turn_handle_before_send(&turn, data, length, &data, &length, &peer) != 0) return;
  Check(turn_message_check(data, length) == 0, "a Send indication is well formed");
}

}  // namespace

void Run(std::string_view input) {
  static const UdpSocket socket = UdpSocket::Bind(0).value();
  static const KvListPtr options = MakeKvList(kOptions);
  const std::unique_ptr<StunClient> stun(zq_stun_create(options.get(), socket.fd()));
  const TurnReference turn(zq_turn_create(options.get(), socket.fd()));
  stun->transaction_id = turn->transaction_id = kTransactionId;

  for (Step& step : Steps(input)) {
    const std::string bytes = step.verb() == "message" ? Message(step) : step.Bytes();
    const Datagram datagram(bytes.begin(), bytes.end());
    Parse(datagram);
    zq_stun_handle_recv_message(stun.get(), datagram.data(), static_cast<int>(datagram.size()),
                                &stun->server);
    Echo(*turn, datagram);
    zq_turn_do_next_request(turn.get());
  }
  zq_turn_handle_refresh(turn.get(), socket.fd());
  zq_turn_handle_before_close(turn.get(), socket.fd());
}

}  // namespace kelvo::fuzz
