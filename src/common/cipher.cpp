#include "common/cipher.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>

#include "common/messages.pb.h"
#include "common/openssl_ptr.h"

namespace kelvo::core {
namespace crypto {
namespace {

using CipherContext = OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

const uint8_t* AsBytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }
uint8_t* AsBytes(char* text) { return reinterpret_cast<uint8_t*>(text); }

// Fetched once: a cipher named anew for each context is looked up anew by OpenSSL. Never freed,
// so that sessions can run on while the process exits.
const EVP_CIPHER* AesGcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// Compares in a time that tells nothing of where two keys differ.
bool SameKey(const uint8_t* a, const uint8_t* b) {
  uint64_t difference = 0;
  for (size_t at = 0; at < kSessionKeySize; at += sizeof(uint64_t)) {
    uint64_t word_a;
    uint64_t word_b;
    std::memcpy(&word_a, a + at, sizeof word_a);
    std::memcpy(&word_b, b + at, sizeof word_b);
    difference |= word_a ^ word_b;
  }
  return difference == 0;
}

// Random nonces, drawn many at a time because a draw costs more than sealing a small message.
class NonceSupply {
 public:
  bool Take(char* nonce) {
    if (left_ == 0) {
      if (!random_bytes(AsBytes(stock_.data()), stock_.size())) return false;
      left_ = stock_.size();
    }
    left_ -= kNonceSize;
    std::copy_n(stock_.data() + left_, kNonceSize, nonce);
    return true;
  }

 private:
  std::array<char, 64 * kNonceSize> stock_;
  size_t left_ = 0;
};

// AES-256-GCM under one session key at a time, for one message after the other. The key is set up
// only when it changes; each message then costs only its nonce and its bytes.
class Cipher {
 public:
  bool holds(const peerkey_s& key) const { return keyed_ && SameKey(key_.data(), key.session_key); }

  bool SetKey(const peerkey_s& key) {
    std::ranges::copy(key.session_key, key_.begin());
    keyed_ = context_ && EVP_CipherInit_ex2(context_.get(), keyed_ ? nullptr : AesGcm(),
                                            key_.data(), nullptr, kEncrypt, nullptr);
    return keyed_;
  }

  bool BeginSealing(const char* nonce) { return Begin(kEncrypt, nonce); }
  bool BeginOpening(const char* nonce) { return Begin(kDecrypt, nonce); }

  bool Authenticate(std::string_view bytes) { return Transform(bytes, nullptr); }
  bool Transform(std::string_view in, char* out) {
    if (in.empty()) return true;
    int written = 0;
    return in.size() <= INT_MAX &&
           EVP_CipherUpdate(context_.get(), AsBytes(out), &written, AsBytes(in.data()),
                            static_cast<int>(in.size()));
  }
  // When opening, fails unless the tag matches the one expected.
  bool Finish() {
    uint8_t no_output;
    int written = 0;
    return EVP_CipherFinal_ex(context_.get(), &no_output, &written) > 0;
  }

  // The tag goes straight through the context's parameters, which is what the control call for it
  // would build first.
  bool ReadTag(char* tag) {
    OSSL_PARAM wanted[] = {TagParameter(tag), OSSL_PARAM_construct_end()};
    return EVP_CIPHER_CTX_get_params(context_.get(), wanted) > 0;
  }
  bool ExpectTag(const char* tag) {
    const OSSL_PARAM expected[] = {TagParameter(const_cast<char*>(tag)),
                                   OSSL_PARAM_construct_end()};
    return EVP_CIPHER_CTX_set_params(context_.get(), expected) > 0;
  }

 private:
  enum Direction { kDecrypt = 0, kEncrypt = 1 };

  static OSSL_PARAM TagParameter(char* tag) {
    return OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, kTagSize);
  }

  bool Begin(Direction direction, const char* nonce) {
    return keyed_ &&
           EVP_CipherInit_ex2(context_.get(), nullptr, nullptr, AsBytes(nonce), direction, nullptr);
  }

  const CipherContext context_{EVP_CIPHER_CTX_new()};
  std::array<uint8_t, kSessionKeySize> key_;
  bool keyed_ = false;
};

// The ciphers that one thread has keyed, so that a message to or from a peer it has served lately
// needs no key setup. A peer's public key and salt choose the set; the few ways of each set let
// the links that share them (a servant's links to one master) keep their keys as well.
class CipherCache {
 public:
  // The cipher for `key`, keyed; null when OpenSSL fails.
  Cipher* For(const peerkey_s& key) {
    Ways& ways = sets_[SetOf(key)];
    auto found =
        std::ranges::find_if(ways, [&](const auto& way) { return way && way->holds(key); });
    if (found == ways.end()) {
      // The least recently used way takes the new key.
      found = ways.end() - 1;
      if (!*found) *found = std::make_unique<Cipher>();
      if (!(*found)->SetKey(key)) return nullptr;
    }
    std::rotate(ways.begin(), found, found + 1);
    return ways.front().get();
  }

  NonceSupply& nonces() { return nonces_; }

 private:
  static constexpr size_t kSets = 64;
  static constexpr size_t kWays = 4;
  using Ways = std::array<std::unique_ptr<Cipher>, kWays>;

  static size_t SetOf(const peerkey_s& key) {
    // Bytes of the point and the salt, which are public and as random as the key pair and salt.
    uint64_t point;
    uint64_t salt;
    std::memcpy(&point, key.public_key + 1, sizeof point);
    std::memcpy(&salt, key.salt, sizeof salt);
    return (point ^ salt) % kSets;
  }

  std::array<Ways, kSets> sets_;
  NonceSupply nonces_;
};

// The calling thread's cache, made at its first message and freed when it ends. A thread that
// still enciphers after its own exit handlers ran gets a cache of its own for each message.
class ThreadCiphers {
 public:
  ThreadCiphers() : cache_(Find()) {
    if (!cache_) {
      passing_ = std::make_unique<CipherCache>();
      cache_ = passing_.get();
    }
  }

  CipherCache* operator->() const { return cache_; }

 private:
  static CipherCache* Find() {
    thread_local constinit CipherCache* cache = nullptr;
    thread_local constinit bool ended = false;
    struct Owner {
      ~Owner() {
        delete cache;
        cache = nullptr;
        ended = true;
      }
    };
    if (!cache && !ended) {
      thread_local const Owner owner;
      cache = new CipherCache();
    }
    return cache;
  }

  CipherCache* cache_;
  std::unique_ptr<CipherCache> passing_;
};

}  // namespace

bool SealInPlace(const peerkey_s& key, std::string_view context, std::span<char> message) {
  if (message.size() < kSealOverhead) return false;
  char* const nonce = message.data();
  char* const text = nonce + kNonceSize;
  const size_t text_size = message.size() - kSealOverhead;

  const ThreadCiphers ciphers;
  Cipher* const cipher = ciphers->For(key);
  return cipher && ciphers->nonces().Take(nonce) && cipher->BeginSealing(nonce) &&
         cipher->Authenticate(context) && cipher->Transform({text, text_size}, text) &&
         cipher->Finish() && cipher->ReadTag(text + text_size);
}

std::optional<std::string_view> OpenInPlace(const peerkey_s& key, std::string_view context,
                                            std::span<char> message) {
  if (message.size() < kSealOverhead) return std::nullopt;
  char* const nonce = message.data();
  char* const text = nonce + kNonceSize;
  const size_t text_size = message.size() - kSealOverhead;

  const ThreadCiphers ciphers;
  Cipher* const cipher = ciphers->For(key);
  const bool genuine = cipher && cipher->BeginOpening(nonce) && cipher->Authenticate(context) &&
                       cipher->Transform({text, text_size}, text) &&
                       cipher->ExpectTag(text + text_size) && cipher->Finish();
  if (!genuine) return std::nullopt;
  return std::string_view(text, text_size);
}

}  // namespace crypto

bool EncryptPlaintext(const crypto::peerkey_s& key, std::string_view plaintext, Ciphertext& out) {
  out.Clear();
  std::string sealed(plaintext.size() + crypto::kSealOverhead, '\0');
  plaintext.copy(sealed.data() + crypto::kNonceSize, plaintext.size());
  if (!crypto::SealInPlace(key, {}, sealed)) return false;

  out.set_nonce(sealed.substr(0, crypto::kNonceSize));
  out.set_data(sealed.substr(crypto::kNonceSize, plaintext.size()));
  out.set_tag(sealed.substr(sealed.size() - crypto::kTagSize));
  return true;
}

bool DecryptCiphertext(const crypto::peerkey_s& key, const Ciphertext& ciphertext,
                       std::string& plaintext) {
  plaintext.clear();
  if (ciphertext.nonce().size() != crypto::kNonceSize ||
      ciphertext.tag().size() != crypto::kTagSize) {
    return false;
  }
  std::string sealed = ciphertext.nonce() + ciphertext.data() + ciphertext.tag();
  const auto opened = crypto::OpenInPlace(key, {}, sealed);
  if (opened) plaintext = *opened;
  return opened.has_value();
}

}  // namespace kelvo::core
