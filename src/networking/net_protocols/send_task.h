#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "common/cmd_data.h"

namespace kelvo::core {

// Bytes that nobody changes any more, so that several holders can share them.
using SharedBytes = std::shared_ptr<const std::string>;

// One package to be written. A copy shares the command or the bytes, and has its own progress.
struct SendTask {
  // Turns `cmd`, if it is still there, into `data`. A command that cannot be serialised leaves
  // nothing to write.
  void Serialize();

  // What keeping the task costs: its package, and the room that a kept package takes beside it
  // (the task, its callback, its place in the queue and in a link's writes), so that a flood of
  // tiny packages counts for what it holds.
  size_t KeptBytes() const;

  // The bytes that are still to be written.
  std::string_view unsent() const {
    return data ? std::string_view(*data).substr(sent_len) : std::string_view();
  }

  // The command, when serialising it was put off; null once there is `data`.
  std::shared_ptr<CmdData> cmd;
  // The whole package.
  SharedBytes data;
  // How much of `data` has been written, for a consumer that writes in pieces.
  size_t sent_len = 0;
  // The header's seq of a sequenced command, else 0.
  uint32_t seq = 0;
  // Whether the queue has forgotten the task, so that it will never be resent.
  bool one_shot = true;
};

using SendBatch = std::list<SendTask>;

}  // namespace kelvo::core
