#include "common/cipher.h"

#include <openssl/evp.h>

#include <climits>
#include <mutex>
#include <vector>

#include "common/messages.pb.h"
#include "common/openssl_ptr.h"
#include "kelvo/zemba/singleton.h"

namespace kelvo::core {
namespace crypto {
namespace {

using CipherContext = OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

const uint8_t* AsBytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }
uint8_t* AsBytes(char* text) { return reinterpret_cast<uint8_t*>(text); }

// Keeps cipher contexts for reuse, because making one costs more than sealing a small message.
// It holds as many as were ever in use at once. `mutex_` guards the list.
class ContextPool {
 public:
  static ContextPool& instance() { return zemba::Singleton<ContextPool>::instance(); }

  // Null when OpenSSL cannot provide the cipher.
  CipherContext Take() {
    {
      const std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CipherContext context = std::move(idle_.back());
        idle_.pop_back();
        return context;
      }
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    if (context && !EVP_EncryptInit_ex2(context.get(), EVP_aes_256_gcm(), {}, {}, {})) return {};
    return context;
  }

  void Return(CipherContext context) {
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(context));
  }

 private:
  std::mutex mutex_;
  std::vector<CipherContext> idle_;
};

// One message's pass through the cipher, on a context from the pool.
class Pass {
 public:
  enum Direction { kDecrypt = 0, kEncrypt = 1 };

  Pass() : context_(ContextPool::instance().Take()) {}
  ~Pass() {
    if (context_) ContextPool::instance().Return(std::move(context_));
  }

  bool Begin(Direction direction, const peerkey_s& key, const char* nonce) {
    return context_ && EVP_CipherInit_ex2(context_.get(), nullptr, key.session_key, AsBytes(nonce),
                                          direction, nullptr);
  }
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
  bool Finish() {
    uint8_t no_output;
    int written = 0;
    return EVP_CipherFinal_ex(context_.get(), &no_output, &written) > 0;
  }

  CipherContext context_;
};

}  // namespace

bool SealInPlace(const peerkey_s& key, std::string_view context, std::span<char> message) {
  if (message.size() < kSealOverhead) return false;
  char* const nonce = message.data();
  char* const text = nonce + kNonceSize;
  const size_t text_size = message.size() - kSealOverhead;

  Pass pass;
  return random_bytes(AsBytes(nonce), kNonceSize) && pass.Begin(Pass::kEncrypt, key, nonce) &&
         pass.Authenticate(context) && pass.Transform({text, text_size}, text) &&
         pass.WriteTag(text + text_size);
}

bool Open(const peerkey_s& key, std::string_view context, std::string_view message,
          std::string& plaintext) {
  plaintext.clear();
  if (message.size() < kSealOverhead) return false;
  const std::string_view text = message.substr(kNonceSize, message.size() - kSealOverhead);
  plaintext.resize(text.size());

  Pass pass;
  const bool genuine = pass.Begin(Pass::kDecrypt, key, message.data()) &&
                       pass.Authenticate(context) && pass.Transform(text, plaintext.data()) &&
                       pass.CheckTag(text.data() + text.size());
  if (!genuine) plaintext.clear();
  return genuine;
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
  return ciphertext.nonce().size() == crypto::kNonceSize &&
         ciphertext.tag().size() == crypto::kTagSize &&
         crypto::Open(key, {}, ciphertext.nonce() + ciphertext.data() + ciphertext.tag(),
                      plaintext);
}

}  // namespace kelvo::core
