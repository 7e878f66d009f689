#include "zq/nat/punch_cipher.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/cipher.h"
#include "common/messages.pb.h"
#include "kelvo/zq_stun.h"

namespace kelvo::core::nat {
namespace {

const crypto::peerkey_s& KeyOf(void* context) { return *static_cast<crypto::peerkey_s*>(context); }

std::string_view BytesOf(const void* data, int length) {
  return {static_cast<const char*>(data), static_cast<size_t>(length)};
}

// Returns the output length: 0, which drops the datagram, when `bytes` do not fit.
int Emit(std::string_view bytes, void* out, int capacity) {
  if (std::ssize(bytes) > capacity) return 0;
  std::ranges::copy(bytes, static_cast<char*>(out));
  return static_cast<int>(bytes.size());
}

void Encrypt(void* /*nat*/, void* context, const void* in, int in_length, void* out, int capacity,
             int* out_length) {
  Ciphertext sealed;
  const bool encrypted = EncryptPlaintext(KeyOf(context), BytesOf(in, in_length), sealed);
  *out_length = encrypted ? Emit(sealed.SerializeAsString(), out, capacity) : 0;
}

void Decrypt(void* /*nat*/, void* context, const void* in, int in_length, void* out, int capacity,
             int* out_length) {
  Ciphertext sealed;
  std::string plaintext;
  if (sealed.ParseFromArray(in, in_length) &&
      DecryptCiphertext(KeyOf(context), sealed, plaintext)) {
    *out_length = Emit(plaintext, out, capacity);
  } else if (turn_message_check(in, in_length) == 0) {
    *out_length = Emit(BytesOf(in, in_length), out, capacity);
  } else {
    // A clear probe or answer would let a stranger steer which address is chosen.
    *out_length = 0;
  }
}

}  // namespace

void EncipherPunches(zq_nat* nat, crypto::peerkey_s* key) {
  zqnat_set_transforms(nat, key, Encrypt, Decrypt);
}

}  // namespace kelvo::core::nat
