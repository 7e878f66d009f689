// What a peer that never joins does to the master's link: promise much and send little.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "support/descriptor.h"
#include "support/relay/relay_wire.h"

namespace kelvo::test {

// A connect request's header that promises a body of 100 MiB, which never comes.
inline std::string PromisingHeader() {
  constexpr uint16_t kConnectRequest = 4;
  constexpr uint32_t kPromisedBody = 100 << 20;
  return wire::HeaderBytes(wire::kRequest, kConnectRequest, kPromisedBody);
}

// Whether the other end has closed or reset `link`, which has had nothing else from it.
inline bool HasEnded(const Descriptor& link) {
  char byte;
  const ssize_t got = recv(link.get(), &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace kelvo::test
