#include "framework/master/server/link.h"

#include <utility>

#include "common/cmd_data.h"

namespace kelvo::core {

void SendMsgAndFlush(IConnection& link, const CmdData& cmd) {
  std::string package = cmd.Serialize();
  if (package.empty()) return;
  const IConnection::SharedBytes bytes = std::make_shared<const std::string>(std::move(package));
  link.SendShared({&bytes, 1});
}

}  // namespace kelvo::core
