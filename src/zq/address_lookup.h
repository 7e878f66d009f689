#pragma once

#include <mutex>
#include <string>

#include "zemba/descriptor.h"

namespace kelvo::core {

// Resolves a server's name on the caller's thread, in a way that can be cancelled.
//
// The C library's resolver can't be interrupted, and takes many seconds when no name server
// answers. So this reads the hosts file and asks the system's name servers through c-ares, and
// nothing is left of a lookup once it has returned.
//
// One thread at a time resolves, and any may cancel. `mutex_` guards both members.
class AddressLookup {
 public:
  // "host:port" as "a.b.c.d:port". Empty when it does not resolve, or after `Cancel`. A text
  // without a name comes back as it is.
  std::string Resolve(const std::string& address);
  void Cancel();

 private:
  // A descriptor that `Cancel` makes readable. Negative once it has been called, or on failure.
  int ArmAlarm();

  std::mutex mutex_;
  bool cancelled_ = false;
  zemba::Descriptor alarm_;
};

}  // namespace kelvo::core
