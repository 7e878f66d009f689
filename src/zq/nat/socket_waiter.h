#pragma once

#include <chrono>
#include <memory>

#include "common/rudp/doorbell.h"

namespace kelvo::core::nat {

// Lets one thread wait for either of two sockets, and any other thread end that wait.
class SocketWaiter {
 public:
  struct Readable {
    bool first = false;
    bool second = false;
  };

  // Throws when the process is out of descriptors.
  SocketWaiter();

  // A socket of -1 is never readable.
  Readable Wait(int first, int second, std::chrono::milliseconds limit);
  // Ends the wait under way, or else the next one.
  void Wake() { doorbell_->Ring(); }

 private:
  const std::shared_ptr<rudp::Doorbell> doorbell_ = rudp::Doorbell::Create();
};

}  // namespace kelvo::core::nat
