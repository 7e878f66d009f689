// The attributes whose value is an address: a zero byte, the family, the port, the address bytes.
#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "kelvo/zq_stun.h"
#include "zq/stun/attribute_piece.h"
#include "zq/stun/wire.h"

namespace kelvo::core::stun {
namespace {

constexpr size_t kFamilyOffset = 1;
constexpr size_t kPortOffset = 2;
constexpr size_t kAddressOffset = 4;
constexpr size_t kIpv4Size = sizeof(in_addr);
constexpr size_t kIpv6Size = sizeof(in6_addr);

constexpr size_t AddressSize(int family) {
  return family == TURN_FAMILY_IPV4 ? kIpv4Size : kIpv6Size;
}

struct Endpoint {
  uint8_t family = TURN_FAMILY_IPV4;
  uint16_t port = 0;
  std::array<uint8_t, kIpv6Size> address{};
  bool was_ipv4_mapped = false;
};

std::optional<Endpoint> EndpointOf(const sockaddr* address) {
  if (!address) return std::nullopt;
  Endpoint endpoint;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    endpoint.port = ntohs(v4->sin_port);
    std::memcpy(endpoint.address.data(), &v4->sin_addr, kIpv4Size);
    return endpoint;
  }
  if (address->sa_family != AF_INET6) return std::nullopt;
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  endpoint.port = ntohs(v6->sin6_port);
  endpoint.was_ipv4_mapped = IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr);
  if (!endpoint.was_ipv4_mapped) endpoint.family = TURN_FAMILY_IPV6;
  std::ranges::copy(std::span(v6->sin6_addr.s6_addr).last(AddressSize(endpoint.family)),
                    endpoint.address.begin());
  return endpoint;
}

void* CreateAddress(uint16_t type, const Endpoint& endpoint, iovec* entry) {
  uint8_t value[kAddressOffset + kIpv6Size] = {};
  value[kFamilyOffset] = endpoint.family;
  StoreBig(endpoint.port, value + kPortOffset);
  std::ranges::copy(endpoint.address, value + kAddressOffset);
  return CreatePaddedAttribute(type, value, kAddressOffset + AddressSize(endpoint.family), entry);
}

void* CreatePlainAddress(Attribute type, const sockaddr* address, iovec* entry) {
  const auto endpoint = EndpointOf(address);
  return endpoint && !endpoint->was_ipv4_mapped ? CreateAddress(type, *endpoint, entry) : nullptr;
}

}  // namespace

std::optional<sockaddr_in> XorAddressOf(const uint8_t* attribute) {
  if (!attribute) return std::nullopt;
  const auto value = ValueOf(attribute);
  if (value.size() != kAddressOffset + kIpv4Size || value[kFamilyOffset] != TURN_FAMILY_IPV4) {
    return std::nullopt;
  }
  sockaddr_in address{};
  turn_xor_addr_decode(&value[kAddressOffset], kIpv4Size, LoadBig<uint16_t>(&value[kPortOffset]),
                       nullptr, &address, nullptr);
  return address;
}

}  // namespace kelvo::core::stun

using namespace kelvo::core::stun;

void* turn_attr_mapped_address_create(const sockaddr* address, iovec* entry) {
  return CreatePlainAddress(kMappedAddress, address, entry);
}

void* turn_attr_alternate_server_create(const sockaddr* address, iovec* entry) {
  return CreatePlainAddress(kAlternateServer, address, entry);
}

void* turn_attr_xor_address_create(uint16_t type, const sockaddr* address, uint32_t cookie,
                                   const uint8_t* tid, iovec* entry) {
  auto endpoint = EndpointOf(address);
  if (!endpoint || turn_xor_address_cookie(endpoint->family, endpoint->address.data(),
                                           &endpoint->port, cookie, tid) != 0) {
    return nullptr;
  }
  return CreateAddress(type, *endpoint, entry);
}

void* turn_attr_xor_mapped_address_create(const sockaddr* address, uint32_t cookie,
                                          const uint8_t* tid, iovec* entry) {
  return turn_attr_xor_address_create(kXorMappedAddress, address, cookie, tid, entry);
}

void* turn_attr_xor_peer_address_create(const sockaddr* address, uint32_t cookie,
                                        const uint8_t* tid, iovec* entry) {
  return turn_attr_xor_address_create(kXorPeerAddress, address, cookie, tid, entry);
}

void* turn_attr_xor_relayed_address_create(const sockaddr* address, uint32_t cookie,
                                           const uint8_t* tid, iovec* entry) {
  return turn_attr_xor_address_create(kXorRelayedAddress, address, cookie, tid, entry);
}

int turn_xor_address_cookie(int family, uint8_t* address, uint16_t* port, uint32_t cookie,
                            const uint8_t* tid) {
  if (family != TURN_FAMILY_IPV4 && family != TURN_FAMILY_IPV6) return -1;
  if (!address || !port || (family == TURN_FAMILY_IPV6 && !tid)) return -1;
  uint8_t mask[kIpv6Size] = {};
  kelvo::core::StoreBig(cookie, mask);
  if (family == TURN_FAMILY_IPV6) std::copy_n(tid, TURN_TRANSACTION_ID_SIZE, mask + sizeof cookie);
  *port ^= kelvo::core::LoadBig<uint16_t>(mask);
  for (size_t i = 0; i < AddressSize(family); ++i) address[i] ^= mask[i];
  return 0;
}

int turn_xor_addr_decode(const uint8_t* address, size_t address_length, uint16_t xored_port,
                         const uint8_t* /*tid*/, sockaddr_in* out, int* out_length) {
  if (!address || address_length != kIpv4Size || !out) return -1;
  *out = {};
  out->sin_family = AF_INET;
  out->sin_port = htons(xored_port ^ static_cast<uint16_t>(TURN_MAGIC_COOKIE >> 16));
  out->sin_addr.s_addr = htonl(kelvo::core::LoadBig<uint32_t>(address) ^ TURN_MAGIC_COOKIE);
  if (out_length) *out_length = sizeof *out;
  return 0;
}
