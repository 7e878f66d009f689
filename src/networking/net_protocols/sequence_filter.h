#pragma once

#include <cstdint>
#include <string>

#include "common/cmd_data.h"

namespace kelvo::core {

// Decides whether a sequenced command is the next one due. Used on one thread only.
class SequenceFilter {
 public:
  // Records `seq` and returns true when it directly follows the last accepted number.
  bool Accept(uint32_t seq) {
    if (seq != last_accepted_ + 1) return false;
    last_accepted_ = seq;
    return true;
  }
  // The number to acknowledge again after a repeat or a gap.
  uint32_t last_accepted() const { return last_accepted_; }

 private:
  uint32_t last_accepted_ = 0;
};

// What an OrderFilter made of one command.
struct OrderVerdict {
  // Whether to handle the command; false for a repeat or a gap.
  bool accepted = true;
  // Whether `number` is the body's pri_seq rather than the header's seq.
  bool priority = false;
  // The number that the command carried; 0 when it is unsequenced.
  uint32_t number = 0;
  // The last number accepted of the same kind, this command included.
  uint32_t last_accepted = 0;

  // A sequenced command is acknowledged whether or not it is accepted.
  bool sequenced() const { return number != 0; }
  // The acknowledgement that confirms everything up to `last_accepted`.
  CmdData MakeAck(std::string sender = {}) const;
  // The same without a sender, written over `ack`, whose fields keep their room.
  void WriteAck(CmdData& ack) const;
};

// The receiving end of a PendingQueue: lets each command through once, and in order within its
// class. It outlives reconnects. Used on one thread only.
class OrderFilter {
 public:
  // A command with a `pri_seq` is a priority command, whatever its `seq`.
  OrderVerdict Check(uint32_t seq, uint32_t pri_seq);
  OrderVerdict Check(const CmdData& cmd) { return Check(cmd.header().seq(), cmd.body().pri_seq()); }

 private:
  SequenceFilter normal_;
  SequenceFilter priority_;
};

}  // namespace kelvo::core
