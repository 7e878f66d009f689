#pragma once

#include <chrono>

#include "zq/file_transfer/peer.h"

namespace kelvo::core::ft {

// Gets one connection from a sender, and runs a ReceiveSession on it.
class Receiver final : public Peer {
 public:
  explicit Receiver(const Setup& setup) : Peer(setup, nat::Puncher::Side::kServer) {}

  uint32_t listen_port() const { return listen_port_; }

 private:
  bool Prepare() override;
  rudp::UniqueSocket OpenDirectSocket() override;
  int Connect() override;
  void Converse() override;

  int AcceptSender();
  // How long the sender may take to connect, and then to authenticate.
  std::chrono::milliseconds Patience() const;

  // Fixed before the thread starts.
  uint32_t listen_port_ = 0;
};

}  // namespace kelvo::core::ft
