// Finishes a message with its integrity and fingerprint, and makes the secrets that go into them.
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "common/byte_order.h"
#include "kelvo/zq_stun.h"
#include "zq/digest/crc32.h"
#include "zq/digest/md5.h"
#include "zq/digest/sha1.h"
#include "zq/stun/wire.h"

using namespace kelvo::core;

namespace {

constexpr uint32_t kFingerprintMask = 0x5354554E;
constexpr size_t kIntegrityPieceSize = stun::kAttributeHeaderSize + TURN_INTEGRITY_SIZE;
constexpr size_t kFingerprintPieceSize = stun::kAttributeHeaderSize + sizeof(uint32_t);
constexpr size_t kMinNonceSize = 32;
constexpr std::chrono::hours kNonceLifetime{1};

uint16_t& LengthField(iovec* entries) {
  return static_cast<turn_msg_header*>(entries[0].iov_base)->length;
}

// Both values cover a header whose length, in network order, already counts their own attribute.
void CountLastAttribute(iovec* entries, size_t piece_size) {
  LengthField(entries) = htons(static_cast<uint16_t>(LengthField(entries) + piece_size));
}

void Md5Of(std::initializer_list<std::string_view> texts, uint8_t out[kMd5Size]) {
  md5_state state;
  md5_init(&state);
  for (const auto text : texts) md5_append(&state, text.data(), static_cast<int>(text.size()));
  md5_finish(&state, out);
}

}  // namespace

int turn_add_message_integrity(iovec* entries, size_t* count, const uint8_t* key, size_t key_length,
                               int with_fingerprint) {
  if (!entries || !count || *count == 0 || (!key && key_length > 0)) return -1;
  CountLastAttribute(entries, kIntegrityPieceSize);
  uint8_t hmac[TURN_INTEGRITY_SIZE];
  turn_calculate_integrity_hmac_iov(entries, *count, key, key_length, hmac);
  if (!turn_attr_message_integrity_create(hmac, &entries[*count])) return -1;
  ++*count;
  if (!with_fingerprint) return 0;
  LengthField(entries) = ntohs(LengthField(entries));
  return turn_add_fingerprint(entries, count);
}

int turn_add_fingerprint(iovec* entries, size_t* count) {
  if (!entries || !count || *count == 0) return -1;
  CountLastAttribute(entries, kFingerprintPieceSize);
  const uint32_t value = turn_calculate_fingerprint(entries, *count) ^ kFingerprintMask;
  if (!turn_attr_fingerprint_create(value, &entries[*count])) return -1;
  ++*count;
  return 0;
}

int turn_calculate_integrity_hmac_iov(const iovec* entries, size_t count, const uint8_t* key,
                                      size_t key_length, uint8_t out[TURN_INTEGRITY_SIZE]) {
  if ((!entries && count > 0) || (!key && key_length > 0) || !out) return -1;
  zq_hmac_sha1_context context;
  zq_hmac_sha1_init(&context, key, key_length);
  for (const iovec& piece : std::span(entries, count)) {
    zq_hmac_sha1_update(&context, piece.iov_base, static_cast<uint32_t>(piece.iov_len));
  }
  zq_hmac_sha1_final(&context, out);
  return 0;
}

uint32_t turn_calculate_fingerprint(const iovec* entries, size_t count) {
  uint32_t crc = 0;
  if (!entries) return crc;
  for (const iovec& piece : std::span(entries, count)) {
    crc = crypto_crc32_generate(piece.iov_base, piece.iov_len, crc);
  }
  return crc;
}

int turn_calculate_authentication_key(const char* user, const char* realm, const char* password,
                                      uint8_t* out, size_t capacity) {
  if (!user || !realm || !password || !out || capacity < TURN_KEY_SIZE) return -1;
  Md5Of({user, ":", realm, ":", password}, out);
  return 0;
}

int turn_generate_transaction_id(uint8_t out[TURN_TRANSACTION_ID_SIZE]) {
  return crypto_random_bytes_generate(out, TURN_TRANSACTION_ID_SIZE);
}

int turn_generate_nonce(char* out, size_t capacity, const uint8_t* key, size_t key_length) {
  if (!out || capacity < kMinNonceSize || (!key && key_length > 0)) return -1;
  using std::chrono::system_clock;
  uint8_t expiry[8] = {};
  StoreBig(static_cast<uint32_t>(system_clock::to_time_t(system_clock::now() + kNonceLifetime)),
           expiry);
  constexpr size_t kExpiryDigits = 2 * sizeof expiry;
  sys_convert_to_hex(expiry, sizeof expiry, out, kExpiryDigits);

  uint8_t seal[kMd5Size];
  Md5Of({{out, kExpiryDigits}, ":", {reinterpret_cast<const char*>(key), key_length}}, seal);
  sys_convert_to_hex(seal, sizeof seal, out + kExpiryDigits, capacity - kExpiryDigits);
  return 0;
}
