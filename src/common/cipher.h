#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/crypto.h"

// AES-256-GCM under a session key, usable from any thread. One key serves both directions and
// every reconnect, and frames are resent as first enciphered, so no counter could stay unique:
// each message gets a random nonce.
namespace kelvo::core {

class Ciphertext;

namespace crypto {

// A sealed message is its nonce, the enciphered bytes, and the tag.
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kSealOverhead = kNonceSize + kTagSize;

// Turns `message`, which holds the plaintext between room for the nonce and room for the tag,
// into a sealed message. `context` is authenticated with it but not stored.
bool SealInPlace(const peerkey_s& key, std::string_view context, std::span<char> message);

// Deciphers `message` where it lies and returns the plaintext within it, or nothing unless key,
// context and message are all as they were sealed.
std::optional<std::string_view> OpenInPlace(const peerkey_s& key, std::string_view context,
                                            std::span<char> message);

}  // namespace crypto

// The same cipher for a datagram that travels on its own. Both return true on success.
bool EncryptPlaintext(const crypto::peerkey_s& key, std::string_view plaintext, Ciphertext& out);
bool DecryptCiphertext(const crypto::peerkey_s& key, const Ciphertext& ciphertext,
                       std::string& plaintext);

}  // namespace kelvo::core
