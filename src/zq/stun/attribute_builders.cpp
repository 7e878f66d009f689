#include <algorithm>

#include "common/byte_order.h"
#include "common/os/rnd.h"
#include "kelvo/zq_stun.h"
#include "zq/stun/attribute_piece.h"
#include "zq/stun/wire.h"

namespace kelvo::core::stun {
namespace {

constexpr size_t kMaxUsername = 512;
constexpr size_t kMaxText = 763;
constexpr size_t kReservationTokenSize = 8;

// A null `value` leaves zeros.
uint8_t* CreatePiece(uint16_t type, const void* value, size_t length, size_t room, iovec* entry) {
  if (!entry || length > UINT16_MAX) return nullptr;
  auto* piece = static_cast<uint8_t*>(rnd_calloc(1, kAttributeHeaderSize + room));
  if (!piece) return nullptr;
  StoreBig(type, piece);
  StoreBig(static_cast<uint16_t>(length), piece + sizeof type);
  if (value) std::copy_n(static_cast<const uint8_t*>(value), length, piece + kAttributeHeaderSize);
  *entry = {piece, kAttributeHeaderSize + room};
  return piece;
}

// A caller's value, which may be null only when it is empty.
bool Given(const void* value, size_t length) { return value || length == 0; }

void* CreateText(Attribute type, const char* text, size_t length, size_t limit, iovec* entry) {
  if (length > limit || !Given(text, length)) return nullptr;
  return CreatePaddedAttribute(type, text, length, entry);
}

// A four-byte value that begins with `number`.
template <typename T>
void* CreateWord(Attribute type, T number, iovec* entry) {
  uint8_t value[4] = {};
  StoreBig(number, value);
  return CreatePaddedAttribute(type, value, sizeof value, entry);
}

}  // namespace

uint8_t* CreatePaddedAttribute(uint16_t type, const void* value, size_t length, iovec* entry) {
  return CreatePiece(type, value, length, Padded(length), entry);
}

}  // namespace kelvo::core::stun

using namespace kelvo::core::stun;

void* turn_attr_create(uint16_t type, uint16_t length, iovec* entry, const void* data) {
  if (!Given(data, length)) return nullptr;
  return CreatePiece(type, data, length, length, entry);
}

void* turn_attr_username_create(const char* text, size_t length, iovec* entry) {
  return CreateText(kUsername, text, length, kMaxUsername, entry);
}

void* turn_attr_realm_create(const char* text, size_t length, iovec* entry) {
  return CreateText(kRealm, text, length, kMaxText, entry);
}

void* turn_attr_nonce_create(const char* text, size_t length, iovec* entry) {
  return CreateText(kNonce, text, length, kMaxText, entry);
}

void* turn_attr_software_create(const char* text, size_t length, iovec* entry) {
  return CreateText(kSoftware, text, length, kMaxText, entry);
}

void* turn_attr_data_create(const void* data, size_t length, iovec* entry) {
  if (!Given(data, length)) return nullptr;
  return CreatePaddedAttribute(kData, data, length, entry);
}

void* turn_attr_unknown_attributes_create(const uint16_t* types, size_t count, iovec* entry) {
  if (!Given(types, count)) return nullptr;
  const size_t length = count * sizeof *types;
  uint8_t* piece = CreatePaddedAttribute(kUnknownAttributes, nullptr, length, entry);
  if (!piece) return nullptr;
  // The padding behind an odd count repeats the last type.
  for (size_t i = 0; i < Padded(length) / sizeof *types; ++i) {
    kelvo::core::StoreBig(types[std::min(i, count - 1)],
                          piece + kAttributeHeaderSize + i * sizeof *types);
  }
  return piece;
}

void* turn_attr_channel_number_create(uint16_t channel, iovec* entry) {
  return CreateWord(kChannelNumber, channel, entry);
}

void* turn_attr_lifetime_create(uint32_t seconds, iovec* entry) {
  return CreateWord(kLifetime, seconds, entry);
}

void* turn_attr_requested_address_family_create(uint8_t family, iovec* entry) {
  return CreateWord(kRequestedAddressFamily, family, entry);
}

void* turn_attr_requested_transport_create(uint8_t protocol, iovec* entry) {
  return CreateWord(kRequestedTransport, protocol, entry);
}

void* turn_attr_even_port_create(uint8_t flags, iovec* entry) {
  return CreatePaddedAttribute(kEvenPort, &flags, sizeof flags, entry);
}

void* turn_attr_dont_fragment_create(iovec* entry) {
  return CreatePaddedAttribute(kDontFragment, nullptr, 0, entry);
}

void* turn_attr_reservation_token_create(const uint8_t token[8], iovec* entry) {
  if (!token) return nullptr;
  return CreatePaddedAttribute(kReservationToken, token, kReservationTokenSize, entry);
}

void* turn_attr_connection_id_create(uint32_t id, iovec* entry) {
  return CreatePaddedAttribute(kConnectionId, &id, sizeof id, entry);
}

void* turn_attr_message_integrity_create(const uint8_t* hmac, iovec* entry) {
  return CreatePaddedAttribute(kMessageIntegrity, hmac, TURN_INTEGRITY_SIZE, entry);
}

void* turn_attr_fingerprint_create(uint32_t value, iovec* entry) {
  return CreateWord(kFingerprint, value, entry);
}
