#include "framework/master/server/link.h"

#include <utility>

#include "common/cmd_data.h"

namespace kelvo::core {

namespace {

// Acknowledgements and answers are small, and a link copies or packs small bytes anyway.
constexpr size_t kLargePackage = 1024;

}  // namespace

void SendMsgAndFlush(IConnection& link, const CmdData& cmd) {
  // One buffer for each thread spares the small packages an allocation each.
  thread_local std::string package;
  if (!cmd.SerializeTo(package)) return;
  if (package.size() < kLargePackage) {
    link.Send(package.data(), static_cast<int>(package.size()));
    return;
  }
  // A large one is handed over whole, so that the buffer does not keep its size.
  const IConnection::SharedBytes bytes = std::make_shared<const std::string>(std::move(package));
  package = {};
  link.SendShared({&bytes, 1});
}

}  // namespace kelvo::core
