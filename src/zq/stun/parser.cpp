#include <algorithm>

#include "common/byte_order.h"
#include "kelvo/zq_stun.h"
#include "zq/stun/wire.h"

namespace kelvo::core::stun {
namespace {

constexpr uint16_t kMethodMask = 0x3EEF;
constexpr uint16_t kClassMask = 0x0110;

size_t BodyLength(const uint8_t* header) {
  return LoadBig<uint16_t>(header + offsetof(turn_msg_header, length));
}

// Where an attribute that occurs once is recorded, or null for other types.
const uint8_t** FieldFor(uint16_t type, turn_message& message) {
  using Field = const uint8_t* turn_message::*;
  static constexpr std::pair<Attribute, Field> kFields[] = {
      {kMappedAddress, &turn_message::mapped_address},
      {kXorMappedAddress, &turn_message::xor_mapped_address},
      {kAlternateServer, &turn_message::alternate_server},
      {kNonce, &turn_message::nonce},
      {kRealm, &turn_message::realm},
      {kUsername, &turn_message::username},
      {kErrorCode, &turn_message::error_code},
      {kUnknownAttributes, &turn_message::unknown_attributes},
      {kMessageIntegrity, &turn_message::message_integrity},
      {kFingerprint, &turn_message::fingerprint},
      {kSoftware, &turn_message::software},
      {kChannelNumber, &turn_message::channel_number},
      {kLifetime, &turn_message::lifetime},
      {kData, &turn_message::data},
      {kXorRelayedAddress, &turn_message::xor_relayed_address},
      {kEvenPort, &turn_message::even_port},
      {kRequestedTransport, &turn_message::requested_transport},
      {kDontFragment, &turn_message::dont_fragment},
      {kReservationToken, &turn_message::reservation_token},
      {kRequestedAddressFamily, &turn_message::requested_address_family},
      {kConnectionId, &turn_message::connection_id},
  };
  for (const auto& [known, field] : kFields) {
    if (known == type) return &(message.*field);
  }
  return nullptr;
}

void RecordPeer(const uint8_t* attribute, turn_message& message) {
  const auto free_slot = std::ranges::find(message.xor_peer_address, nullptr);
  if (free_slot == std::end(message.xor_peer_address)) {
    message.xor_peer_address_overflow = 1;
  } else {
    *free_slot = attribute;
  }
}

// Records the attributes of `body` and returns how many types it put into `unknown`.
size_t RecordAttributes(std::span<const uint8_t> body, turn_message& message,
                        std::span<uint16_t> unknown) {
  size_t unknown_count = 0;
  while (body.size() >= kAttributeHeaderSize && !message.fingerprint) {
    const uint8_t* attribute = body.data();
    const auto type = LoadBig<uint16_t>(attribute);
    const size_t size = kAttributeHeaderSize + Padded(ValueOf(attribute).size());
    // Integrity covers only what precedes it, so anyone could have added what follows.
    if (size > body.size() || (message.message_integrity && type != kFingerprint)) break;

    if (type == kXorPeerAddress) {
      RecordPeer(attribute, message);
    } else if (const uint8_t** field = FieldFor(type, message)) {
      *field = attribute;
    } else if (type < kFirstOptional && unknown_count < unknown.size()) {
      unknown[unknown_count++] = type;
    }
    body = body.subspan(size);
  }
  return unknown_count;
}

}  // namespace

Method MethodOf(const turn_message& message) {
  return static_cast<Method>(LoadBig<uint16_t>(message.header) & kMethodMask);
}

bool IsError(const turn_message& message) {
  return static_cast<Class>(LoadBig<uint16_t>(message.header) & kClassMask) == Class::kError;
}

bool HasTransactionId(const turn_message& message, const TransactionId& id) {
  return std::equal(id.begin(), id.end(),
                    message.header + offsetof(turn_msg_header, transaction_id));
}

std::span<const uint8_t> ValueOf(const uint8_t* attribute) {
  return {attribute + kAttributeHeaderSize, LoadBig<uint16_t>(attribute + sizeof(Attribute))};
}

}  // namespace kelvo::core::stun

using namespace kelvo::core;

int turn_message_check(const void* message, long length) {
  if (!message || length < static_cast<long>(stun::kHeaderSize)) return -1;
  const auto* header = static_cast<const uint8_t*>(message);
  const size_t body = stun::BodyLength(header);
  if (stun::kHeaderSize + body > static_cast<size_t>(length) || body != stun::Padded(body)) {
    return -1;
  }
  return LoadBig<uint32_t>(header + offsetof(turn_msg_header, cookie)) == TURN_MAGIC_COOKIE ? 0
                                                                                            : -1;
}

int turn_parse_message(const void* message, long length, turn_message* out, uint16_t* unknown,
                       size_t* unknown_count) {
  if (!out) return -1;
  *out = {};
  if (turn_message_check(message, length) != 0) return -1;
  out->header = static_cast<const uint8_t*>(message);
  const size_t room = unknown && unknown_count ? *unknown_count : 0;
  const size_t found = stun::RecordAttributes(
      {out->header + stun::kHeaderSize, stun::BodyLength(out->header)}, *out, {unknown, room});
  if (unknown_count) *unknown_count = found;
  return 0;
}
