#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kelvo/zq_nat.h"
#include "zq/nat/punch_message.h"
#include "zq/udp_socket.h"

namespace kelvo::core::nat {

using DatagramBuffer = std::array<uint8_t, 1500>;

// How a NAT object's owner rewrites datagrams; see zqnat_set_transforms.
struct Transforms {
  void* nat = nullptr;
  void* context = nullptr;
  zqnat_transform send = nullptr;
  zqnat_transform receive = nullptr;
};

// The socket whose hole is being opened, seen through the owner's transforms. Once the NAT thread
// runs, it alone uses this.
class PunchSocket {
 public:
  explicit PunchSocket(UdpSocket udp) : udp_(std::move(udp)) {}

  UdpSocket& udp() { return udp_; }
  void set_transforms(const Transforms& transforms) { transforms_ = transforms; }

  // The next datagram, valid until the next call; empty when none waits or it was dropped.
  std::span<const uint8_t> Receive(sockaddr_in& source);
  // Failures go unreported, since probes are repeated anyway.
  void Send(const PunchMessage& message, const sockaddr_in& destination);

 private:
  std::span<const uint8_t> Apply(zqnat_transform transform, std::span<const uint8_t> datagram);

  UdpSocket udp_;
  Transforms transforms_;
  DatagramBuffer plain_{};
  DatagramBuffer transformed_{};
};

}  // namespace kelvo::core::nat
