#include "networking/net_protocols/key_exchange.h"

#include <algorithm>
#include <iostream>
#include <span>

#include "common/proto_utils.h"
#include "kelvo/zemba/logger.h"

namespace kelvo::core {
namespace {

constexpr int kKeyGenerationTries = 5;
// Ties the derived key to this protocol. Both ends of a session must use the same label.
constexpr std::string_view kKeyLabel = "kelvo-body";

bool ReportFailure(const char* line) {
  std::cout << line << std::endl;
  return false;
}

// A short field leaves the rest of its slot as it was; a long one is refused.
bool CopyInto(std::span<uint8_t> slot, std::string_view field) {
  if (field.size() > slot.size()) return false;
  std::ranges::copy(field, slot.begin());
  return true;
}

}  // namespace

bool common::key_calculate(const crypto::ownkey_s& own, crypto::peerkey_s& peer) {
  uint8_t salt[crypto::kSaltSize];
  if (!crypto::bytes_xor(own.salt, sizeof own.salt, peer.salt, sizeof peer.salt, salt)) {
    return ReportFailure("xor calculation error.");
  }
  uint8_t secret[crypto::kSharedSecretSize];
  if (!crypto::calc_ecdh_shared_key(own.public_key, own.private_key, peer.public_key, secret)) {
    return ReportFailure("shared key calculation error.");
  }
  const auto* label = reinterpret_cast<const uint8_t*>(kKeyLabel.data());
  if (!crypto::generate_hkdf_bytes(secret, salt, label, kKeyLabel.size(), peer.session_key)) {
    return ReportFailure("hkdf calculation error.");
  }
  return true;
}

bool GenerateOwnKey(crypto::ownkey_s& own, const LoggerPtr& logger) {
  for (int tries = 0; tries < kKeyGenerationTries; ++tries) {
    if (crypto::generate_ecdh_keys(own.public_key, own.private_key)) {
      return crypto::random_bytes(own.salt, sizeof own.salt);
    }
    KELVO_LOG(logger, kLogWarning, "generate_ecdh_keys failed, retry");
  }
  return false;
}

CmdData MakeKeyExchange(OpType op, const crypto::ownkey_s& own) {
  KeyExchange exchange;
  KeyInfo& info = *exchange.mutable_key_info();
  info.set_ec_public_key_65bytes(own.public_key, sizeof own.public_key);
  info.set_salt_32bytes(own.salt, sizeof own.salt);
  return {op, Cmd::kKeyExchange, {}, SerializeMessage(exchange)};
}

KeyExchangeResult AcceptKeyExchange(std::string_view msg, const crypto::ownkey_s& own,
                                    crypto::peerkey_s& peer) {
  KeyExchange exchange;
  crypto::peerkey_s offered;
  if (!ParsePeerMessage(msg, exchange) ||
      !CopyInto(offered.public_key, exchange.key_info().ec_public_key_65bytes()) ||
      !CopyInto(offered.salt, exchange.key_info().salt_32bytes())) {
    return KeyExchangeResult::kMalformed;
  }
  if (!common::key_calculate(own, offered)) return KeyExchangeResult::kBadKey;
  peer = offered;
  return KeyExchangeResult::kOk;
}

}  // namespace kelvo::core
