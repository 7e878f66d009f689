// The numbers of STUN and TURN, and readers for the pointers of a parsed `turn_message`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "kelvo/zq_stun.h"

namespace kelvo::core::stun {

inline constexpr size_t kHeaderSize = 20;
inline constexpr size_t kAttributeHeaderSize = 4;

using TransactionId = std::array<uint8_t, TURN_TRANSACTION_ID_SIZE>;
using Key = std::array<uint8_t, TURN_KEY_SIZE>;

enum class Method : uint16_t {
  kBinding = 0x1,
  kAllocate = 0x3,
  kRefresh = 0x4,
  kSend = 0x6,
  kData = 0x7,
  kCreatePermission = 0x8,
  kChannelBind = 0x9,
  kConnect = 0xA,
  kConnectionBind = 0xB,
  kConnectionAttempt = 0xC,
};

enum class Class : uint16_t {
  kRequest = 0x000,
  kIndication = 0x010,
  kSuccess = 0x100,
  kError = 0x110,
};

enum Attribute : uint16_t {
  kMappedAddress = 0x0001,
  kUsername = 0x0006,
  kMessageIntegrity = 0x0008,
  kErrorCode = 0x0009,
  kUnknownAttributes = 0x000A,
  kChannelNumber = 0x000C,
  kLifetime = 0x000D,
  kXorPeerAddress = 0x0012,
  kData = 0x0013,
  kRealm = 0x0014,
  kNonce = 0x0015,
  kXorRelayedAddress = 0x0016,
  kRequestedAddressFamily = 0x0017,
  kEvenPort = 0x0018,
  kRequestedTransport = 0x0019,
  kDontFragment = 0x001A,
  kXorMappedAddress = 0x0020,
  kReservationToken = 0x0022,
  kConnectionId = 0x002A,
  kFirstOptional = 0x8000,  // A receiver may ignore unknown types from here on.
  kSoftware = 0x8022,
  kAlternateServer = 0x8023,
  kFingerprint = 0x8028,
};

constexpr uint16_t MessageType(Method method, Class message_class) {
  return static_cast<uint16_t>(method) | static_cast<uint16_t>(message_class);
}

constexpr size_t Padded(size_t length) { return (length + 3) / 4 * 4; }

Method MethodOf(const turn_message& message);
bool IsError(const turn_message& message);
bool HasTransactionId(const turn_message& message, const TransactionId& id);

std::span<const uint8_t> ValueOf(const uint8_t* attribute);

// The IPv4 address in an XOR attribute. Nothing for a null attribute or any other form.
std::optional<sockaddr_in> XorAddressOf(const uint8_t* attribute);

}  // namespace kelvo::core::stun
