#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/rudp/association.h"
#include "common/rudp/clock.h"

namespace kelvo::core::rudp {

// The process's one instance of usrsctp, driven by us. Used on the engine's thread only.
//
// The stack knows a single address, because adding and removing addresses would set a thread of its
// own to work on our associations. Peers differ by port instead: each is lent an SCTP port that is
// unique in the process and never appears on the wire.
class SctpStack {
 public:
  // Takes the packets that the stack sends to one port. It must not call back into the stack.
  class Sink {
   public:
    virtual void Transmit(Bytes packet) = 0;

   protected:
    ~Sink() = default;
  };

  enum class Side { kDialling, kAnswering };

  explicit SctpStack(TimePoint now);
  // All associations must be gone.
  ~SctpStack();
  SctpStack(const SctpStack&) = delete;
  SctpStack& operator=(const SctpStack&) = delete;

  // Nothing when all ports are in use.
  std::optional<uint16_t> LendPort(Sink& sink);
  void ReturnPort(uint16_t port);

  std::optional<Association> Dial(uint16_t port);
  // The association that the last input from `port` completed, if it did.
  std::optional<Association> Accept(uint16_t port);
  void Input(uint16_t port, Side side, Bytes datagram);

  // Timers start from the time last given here, so this comes first after every sleep.
  void RunTimers(TimePoint now);

 private:
  static int Output(void* address, void* packet, size_t size, uint8_t tos, uint8_t dont_fragment);

  TimePoint timers_run_until_;
  std::unordered_map<uint16_t, Sink*> sinks_;
  uint16_t last_port_;
  SctpSocket listener_;
  std::vector<uint8_t> packet_;
};

}  // namespace kelvo::core::rudp
