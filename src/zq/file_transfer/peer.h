#pragma once

#include <string>

#include "zq/file_transfer/transfer_object.h"
#include "zq/nat/puncher.h"

namespace kelvo::core::ft {

// A sender or a receiver: one end of a transfer, which reaches the other end over a socket of its
// owner, through NAT traversal, or directly. The route is fixed before the thread starts.
class Peer : public TransferObject {
 public:
  void Stop() override;

  // For any thread. Without NAT traversal they give false and null.
  bool PutNatCommand(const std::string& text) { return puncher_.PutCommand(text); }
  zq_kvlist* nat_options() const { return puncher_.options(); }

 protected:
  enum class Route { kGivenSocket, kThroughNat, kDirect };

  // Where the sender reaches the receiver, in host byte order, or why it cannot.
  struct Destination {
    int error = ZQFT_OK;
    uint64_t ip = 0;
    uint32_t port = 0;
  };

  Peer(const Setup& setup, nat::Puncher::Side side);

  Route route() const { return route_; }

  // Takes over the owner's socket, starts the traversal or opens a socket, as the options say.
  bool OpenRoute();
  // Waits for the traversal. On success the connection holds its socket.
  Destination AwaitNatPath();

 private:
  // Null on failure.
  virtual rudp::UniqueSocket OpenDirectSocket() = 0;
  virtual int Connect() = 0;
  // From authentication to the last task.
  virtual void Converse() = 0;

  void Run() final;
  bool StartTraversal();

  const std::string option_text_;
  const nat::Puncher::Side side_;
  Route route_ = Route::kDirect;
  nat::Puncher puncher_;
};

}  // namespace kelvo::core::ft
