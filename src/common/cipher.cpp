#include "common/cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <memory>
#include <thread>

#include "common/messages.pb.h"
#include "common/openssl_ptr.h"

namespace kelvo::core {
namespace crypto {
namespace {

using CipherContext = OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

const uint8_t* AsBytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }
uint8_t* AsBytes(char* text) { return reinterpret_cast<uint8_t*>(text); }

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

// Passes one message after the other through the cipher, for one thread at a time. It sets a key up
// only when that differs from the last.
class Cipher {
 public:
  bool BeginSealing(const peerkey_s& key, char* nonce) {
    return nonces_.Take(nonce) && Begin(kEncrypt, key, nonce);
  }
  bool BeginOpening(const peerkey_s& key, const char* nonce) { return Begin(kDecrypt, key, nonce); }

  bool Authenticate(std::string_view bytes) { return Transform(bytes, nullptr); }
  bool Transform(std::string_view in, char* out) {
    if (in.empty()) return true;
    int written = 0;
    return in.size() <= INT_MAX &&
           EVP_CipherUpdate(context_.get(), AsBytes(out), &written, AsBytes(in.data()),
                            static_cast<int>(in.size()));
  }
  bool WriteTag(char* tag) {
    return Finish() &&
           EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, tag) > 0;
  }
  bool CheckTag(const char* tag) {
    return EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize,
                               const_cast<char*>(tag)) > 0 &&
           Finish();
  }

 private:
  enum Direction { kDecrypt = 0, kEncrypt = 1 };

  bool Begin(Direction direction, const peerkey_s& key, const char* nonce) {
    const bool known = keyed_ && CRYPTO_memcmp(key_.data(), key.session_key, key_.size()) == 0;
    if (!known) std::ranges::copy(key.session_key, key_.begin());
    keyed_ = context_ &&
             EVP_CipherInit_ex2(context_.get(), keyed_ ? nullptr : EVP_aes_256_gcm(),
                                known ? nullptr : key_.data(), AsBytes(nonce), direction, nullptr);
    return keyed_;
  }

  bool Finish() {
    uint8_t no_output;
    int written = 0;
    return EVP_CipherFinal_ex(context_.get(), &no_output, &written) > 0;
  }

  const CipherContext context_{EVP_CIPHER_CTX_new()};
  std::array<uint8_t, kSessionKeySize> key_;
  bool keyed_ = false;
  NonceSupply nonces_;
};

// The loan of a cipher from the shelf of the process. The thread and the peer choose the place on
// the shelf, so the cipher mostly has the right key already, and nobody ever waits for one.
class BorrowedCipher {
 public:
  explicit BorrowedCipher(const peerkey_s& key)
      : place_(PlaceFor(key)), cipher_(place_.exchange(nullptr)) {
    if (!cipher_) cipher_ = std::make_unique<Cipher>();
  }
  // Drops a cipher that another thread has put in the same place meanwhile.
  ~BorrowedCipher() { cipher_.reset(place_.exchange(cipher_.release())); }

  Cipher* operator->() const { return cipher_.get(); }

 private:
  static std::atomic<Cipher*>& PlaceFor(const peerkey_s& key) {
    // Never emptied, so that sessions can run on while the process exits.
    static constinit std::array<std::atomic<Cipher*>, 256> shelf{};
    const size_t thread = std::hash<std::thread::id>()(std::this_thread::get_id());
    const size_t peer = key.public_key[kPublicKeySize - 1];
    return shelf[(thread + peer) % shelf.size()];
  }

  std::atomic<Cipher*>& place_;
  std::unique_ptr<Cipher> cipher_;
};

}  // namespace

bool SealInPlace(const peerkey_s& key, std::string_view context, std::span<char> message) {
  if (message.size() < kSealOverhead) return false;
  char* const nonce = message.data();
  char* const text = nonce + kNonceSize;
  const size_t text_size = message.size() - kSealOverhead;

  const BorrowedCipher cipher(key);
  return cipher->BeginSealing(key, nonce) && cipher->Authenticate(context) &&
         cipher->Transform({text, text_size}, text) && cipher->WriteTag(text + text_size);
}

std::optional<std::string_view> OpenInPlace(const peerkey_s& key, std::string_view context,
                                            std::span<char> message) {
  if (message.size() < kSealOverhead) return std::nullopt;
  char* const nonce = message.data();
  char* const text = nonce + kNonceSize;
  const size_t text_size = message.size() - kSealOverhead;

  const BorrowedCipher cipher(key);
  const bool genuine = cipher->BeginOpening(key, nonce) && cipher->Authenticate(context) &&
                       cipher->Transform({text, text_size}, text) &&
                       cipher->CheckTag(text + text_size);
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
