#pragma once

#include <latch>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "common/rudp/doorbell.h"
#include "common/rudp/socket.h"

namespace kelvo::core::rudp {

class Endpoint;
class SctpStack;

// The one thread that drives the SCTP stack and every channel. It sleeps until a datagram, a caller
// or a deadline needs it. `mutex_` guards what callers hand over; the rest lives on its own stack.
class Engine {
 public:
  // Returns once the stack is up, so that what it opens and starts for itself is in place when the
  // core counts as running.
  explicit Engine(std::shared_ptr<Doorbell> doorbell);
  // Gives the links a few seconds at most to drain, closes every channel and joins the thread.
  ~Engine();

  // Makes a socket with a channel of its own.
  std::shared_ptr<Socket> Open(zemba::Descriptor udp_socket, Socket::Phase phase);
  void Wake() { doorbell_->Ring(); }
  // True inside a hook.
  static bool IsCurrentThread();

 private:
  using Endpoints = std::list<Endpoint>;

  void Run();
  // Takes over the new sockets, and returns when to stop: kNever until the engine is destroyed.
  TimePoint BeginTurn(SctpStack& stack, Endpoints& endpoints);
  // Returns the endpoints that have datagrams waiting.
  std::vector<Endpoint*> Sleep(Endpoints& endpoints, TimePoint deadline);

  const std::shared_ptr<Doorbell> doorbell_;

  std::mutex mutex_;
  std::vector<std::shared_ptr<Socket>> new_sockets_;
  TimePoint stop_deadline_ = kNever;

  std::latch stack_built_{1};
  std::thread thread_;
};

}  // namespace kelvo::core::rudp
