#pragma once

namespace kelvo::core {

// The kind of network adaptor that a connection runs on. The numbers travel between peers.
enum AdaptorType : int {
  kAdaptorGeneric = 0,  // An ordinary adaptor; the host's own adaptors are listed as this.
  kAdaptorWired = 1,
  kAdaptorUnknown = 2,  // The peer did not say.
  kAdaptorWireless = 3,
  kAdaptorTurnRelay = 4,
};

}  // namespace kelvo::core
