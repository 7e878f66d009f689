#pragma once

#include <cstddef>
#include <cstdint>

// Key agreement: ECDH on P-256, then HKDF-SHA256. Every function may run on any thread and
// returns true on success.
namespace kelvo::core::crypto {

inline constexpr size_t kPublicKeySize = 65;  // An uncompressed point.
inline constexpr size_t kPrivateKeySize = 32;
inline constexpr size_t kSaltSize = 32;
inline constexpr size_t kSharedSecretSize = 32;
inline constexpr size_t kSessionKeySize = 32;

// One side's own key material.
struct ownkey_s {
  uint8_t public_key[kPublicKeySize] = {};
  uint8_t private_key[kPrivateKeySize] = {};
  uint8_t salt[kSaltSize] = {};
};

// What one side knows of the other, and the key that both have derived.
struct peerkey_s {
  uint8_t public_key[kPublicKeySize] = {};
  uint8_t session_key[kSessionKeySize] = {};
  uint8_t salt[kSaltSize] = {};
};

// Fills `out` from a cryptographically secure source.
bool random_bytes(uint8_t* out, size_t length);

bool generate_ecdh_keys(uint8_t* public_key, uint8_t* private_key);

// Fails when the lengths differ.
bool bytes_xor(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length, uint8_t* out);

// Writes kSharedSecretSize bytes. Fails when `peer_public` is not a point of the curve.
bool calc_ecdh_shared_key(const uint8_t* own_public, const uint8_t* own_private,
                          const uint8_t* peer_public, uint8_t* out);

// Expands a shared secret and a salt of kSaltSize bytes to kSessionKeySize bytes.
bool generate_hkdf_bytes(const uint8_t* secret, const uint8_t* salt, const uint8_t* info,
                         size_t info_length, uint8_t* out);

}  // namespace kelvo::core::crypto
