#pragma once

#include <atomic>
#include <memory>

#include "zemba/descriptor.h"

namespace kelvo::core::rudp {

// Lets any thread wake the one that polls `descriptor()`.
class Doorbell {
 public:
  // Null when the process has no descriptors left.
  static std::shared_ptr<Doorbell> Create();
  Doorbell(zemba::Descriptor read_end, zemba::Descriptor write_end);

  void Ring();
  // Called by the woken thread before it looks for work.
  void Answer();
  int descriptor() const { return read_end_.get(); }

 private:
  const zemba::Descriptor read_end_;
  const zemba::Descriptor write_end_;
  // True while a byte is in the pipe or on its way there. There is never a second.
  std::atomic<bool> ringing_ = false;
};

}  // namespace kelvo::core::rudp
