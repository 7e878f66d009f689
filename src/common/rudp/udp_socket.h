// The system calls on a channel's UDP socket. None of them blocks.
#pragma once

#include <optional>
#include <span>

#include "common/rudp/address.h"
#include "common/rudp/byte_queue.h"
#include "zemba/descriptor.h"

namespace kelvo::core::rudp {

struct Datagram {
  Path path;
  Bytes bytes;
};

// Both give no descriptor on failure, and leave the reason in errno.
zemba::Descriptor BindUdpSocket(Address local);
zemba::Descriptor AdoptUdpSocket(int raw_socket);

uint16_t LocalPortOf(int socket);

// Nothing when none is waiting. A datagram too long for `buffer` comes back empty.
std::optional<Datagram> ReceiveDatagram(int socket, std::span<uint8_t> buffer);
// A datagram that cannot be sent counts as lost.
void SendDatagram(int socket, const Path& path, Bytes bytes);

}  // namespace kelvo::core::rudp
