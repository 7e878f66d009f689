#include "framework/master/kelvo_master_connection.h"

#include <utility>

#include "common/utils.h"
#include "framework/master/kelvo_master_context.h"

namespace kelvo::core {
namespace {

constexpr int kLoopbackOsType = 1;
constexpr int kLoopbackOsVersion = 10;

}  // namespace

KelvoMasterConnection::KelvoMasterConnection(KelvoMasterContext& context)
    : AbstractReconnectableConnection(kUuid, kProtocolVersion, kLoopbackOsType, kLoopbackOsVersion),
      context_(context) {}

KelvoError KelvoMasterConnection::SendMsg(CmdData& cmd, Completion done) {
  Readdress(cmd, GetUUID());
  context_.HandleCmd(cmd, std::move(done));
  return kErrorNone;
}

void KelvoMasterConnection::SendMsg(const char* /*data*/, int len) {
  KELVO_LOG(context_.logger(), kLogWarning, "MasterConnection send raw data, datalen = {}", len);
}

}  // namespace kelvo::core
