#pragma once

#include "zq/file_transfer/transfer_object.h"

namespace kelvo::core::ft {

// Listens on one port and hands every connection to its owner.
class Acceptor final : public TransferObject {
 public:
  explicit Acceptor(const Setup& setup) : TransferObject(setup, /*auxiliary=*/nullptr) {}

  uint32_t listen_port() const { return listen_port_; }

 private:
  bool Prepare() override;
  void Run() override;

  // Fixed before the thread starts.
  uint32_t listen_port_ = 0;
};

}  // namespace kelvo::core::ft
