#include "common/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <algorithm>
#include <functional>

#include "common/openssl_ptr.h"

namespace kelvo::core::crypto {
namespace {

using BigNumber = OpenSslPtr<BIGNUM, BN_clear_free>;
using Key = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using KeyContext = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using ParamBuilder = OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free>;

// A host may exit while our threads still encipher or speak TLS, so OpenSSL must not free its state
// then. Only its very first call can ask for that, which is why this runs when the library loads.
[[maybe_unused]] const int kOutlivesExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

constexpr const char* kCurve = "P-256";
constexpr uint8_t kUncompressedPointTag = 0x04;

// Drops the errors raised in its scope. Left on the thread's queue, they would be blamed on the
// next TLS operation there.
class ErrorScope {
 public:
  ErrorScope() { ERR_set_mark(); }
  ErrorScope(const ErrorScope&) = delete;
  ErrorScope& operator=(const ErrorScope&) = delete;
  ~ErrorScope() { ERR_pop_to_mark(); }
};

Params DescribeKey(const uint8_t* public_key, const BIGNUM* private_key) {
  const ParamBuilder builder(OSSL_PARAM_BLD_new());
  const bool described =
      builder &&
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0) &&
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key,
                                       kPublicKeySize) &&
      (private_key == nullptr ||
       OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, private_key));
  return Params(described ? OSSL_PARAM_BLD_to_param(builder.get()) : nullptr);
}

// Null for a point off the curve. `private_key` is null for a peer's key.
Key ImportKey(const uint8_t* public_key, const BIGNUM* private_key) {
  if (public_key[0] != kUncompressedPointTag) return nullptr;
  const Params params = DescribeKey(public_key, private_key);
  const KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (params && context && EVP_PKEY_fromdata_init(context.get()) > 0) {
    EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get());
  }
  return Key(key);
}

bool Derive(const KeyContext& context, uint8_t* out, size_t size) {
  size_t written = size;
  return EVP_PKEY_derive(context.get(), out, &written) > 0 && written == size;
}

}  // namespace

bool random_bytes(uint8_t* out, size_t length) {
  return RAND_bytes_ex(nullptr, out, length, 0) == 1;
}

bool generate_ecdh_keys(uint8_t* public_key, uint8_t* private_key) {
  const ErrorScope errors;
  const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kCurve));
  if (!key) return false;

  BIGNUM* exported = nullptr;
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &exported);
  const BigNumber secret(exported);
  size_t public_size = 0;
  return secret && BN_bn2binpad(secret.get(), private_key, kPrivateKeySize) > 0 &&
         EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key,
                                         kPublicKeySize, &public_size) &&
         public_size == kPublicKeySize;
}

bool bytes_xor(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length, uint8_t* out) {
  if (a_length != b_length) return false;
  std::transform(a, a + a_length, b, out, std::bit_xor<uint8_t>());
  return true;
}

bool calc_ecdh_shared_key(const uint8_t* own_public, const uint8_t* own_private,
                          const uint8_t* peer_public, uint8_t* out) {
  const ErrorScope errors;
  const BigNumber secret(BN_secure_new());
  if (!secret || !BN_bin2bn(own_private, kPrivateKeySize, secret.get())) return false;
  const Key own = ImportKey(own_public, secret.get());
  const Key peer = ImportKey(peer_public, nullptr);
  if (!own || !peer) return false;

  const KeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  return context && EVP_PKEY_derive_init(context.get()) > 0 &&
         EVP_PKEY_derive_set_peer(context.get(), peer.get()) > 0 &&
         Derive(context, out, kSharedSecretSize);
}

bool generate_hkdf_bytes(const uint8_t* secret, const uint8_t* salt, const uint8_t* info,
                         size_t info_length, uint8_t* out) {
  const ErrorScope errors;
  const KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "HKDF", nullptr));
  return context && EVP_PKEY_derive_init(context.get()) > 0 &&
         EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) > 0 &&
         EVP_PKEY_CTX_set1_hkdf_key(context.get(), secret, kSharedSecretSize) > 0 &&
         EVP_PKEY_CTX_set1_hkdf_salt(context.get(), salt, kSaltSize) > 0 &&
         EVP_PKEY_CTX_add1_hkdf_info(context.get(), info, static_cast<int>(info_length)) > 0 &&
         Derive(context, out, kSessionKeySize);
}

}  // namespace kelvo::core::crypto
