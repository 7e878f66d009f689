#pragma once

#include <string>

namespace kelvo::core {

// Resolves a server's name so that the wait for the answer can be cancelled.
//
// The system's resolver can't be interrupted, and takes many seconds when no name server answers.
// So it runs on a thread that belongs to the process and touches nothing of the caller's. There is
// one for each name that is being asked for, joined by a later lookup or when the library unloads.
// Any thread may call either operation; a lock of the process guards `cancelled_`.
class AddressLookup {
 public:
  // "host:port" as "a.b.c.d:port". Empty when it does not resolve, or after `Cancel`.
  std::string Resolve(const std::string& address);
  void Cancel();

 private:
  bool cancelled_ = false;
};

}  // namespace kelvo::core
