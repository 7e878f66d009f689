#include "networking/net_protocols/send_task.h"

namespace kelvo::core {

void SendTask::Serialize() {
  if (!cmd) return;
  data = std::make_shared<const std::string>(cmd->Serialize());
  cmd.reset();
}

}  // namespace kelvo::core
