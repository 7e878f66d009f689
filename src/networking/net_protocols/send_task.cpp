#include "networking/net_protocols/send_task.h"

namespace kelvo::core {
namespace {

// Measured on the master for packages of some tens of bytes: each takes about this much more than
// its own bytes while it is kept and waits to be written.
constexpr size_t kBookkeepingBytes = 320;

}  // namespace

size_t SendTask::KeptBytes() const {
  if (data) return data->size() + kBookkeepingBytes;
  return (cmd ? Header::kSize + cmd->BodyWireSize() : 0) + kBookkeepingBytes;
}

void SendTask::Serialize() {
  if (!cmd) return;
  data = std::make_shared<const std::string>(cmd->Serialize());
  cmd.reset();
}

}  // namespace kelvo::core
