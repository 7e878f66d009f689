#pragma once

#include <memory>
#include <string_view>

#include "common/cmd_data.h"
#include "common/crypto.h"

namespace zemba::logger {
class Logger;
}

// The key exchange, the same at both ends. Nothing here keeps state.
namespace kelvo::core {

namespace common {

// Derives `peer.session_key` from `own` and the peer's public key and salt. On failure it says so
// on standard output and returns false.
bool key_calculate(const crypto::ownkey_s& own, crypto::peerkey_s& peer);

}  // namespace common

// Fills `own` with a new key pair and salt. Tries five times, and logs each failure.
bool GenerateOwnKey(crypto::ownkey_s& own, const std::shared_ptr<zemba::logger::Logger>& logger);

// The command, never to be enciphered, that offers the public half of `own`: a request from the
// servant, a response from the master.
CmdData MakeKeyExchange(OpType op, const crypto::ownkey_s& own);

enum class KeyExchangeResult {
  kOk,
  kMalformed,  // Not a KeyExchange, or its key or salt is too long.
  kBadKey,     // No session key can be derived from it.
};

// Derives the session key from the `msg` of the other side's command. `peer` is written only on
// success.
KeyExchangeResult AcceptKeyExchange(std::string_view msg, const crypto::ownkey_s& own,
                                    crypto::peerkey_s& peer);

}  // namespace kelvo::core
