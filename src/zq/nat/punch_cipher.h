#pragma once

#include "common/crypto.h"
#include "kelvo/zq_nat.h"

namespace kelvo::core::nat {

// Makes a NAT object that has not started yet encipher its probes and answers, and accept no
// others. STUN messages still pass in the clear. `key` must outlive the object.
void EncipherPunches(zq_nat* nat, crypto::peerkey_s* key);

}  // namespace kelvo::core::nat
