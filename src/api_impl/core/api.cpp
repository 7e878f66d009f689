#include "kelvo/api.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "api_impl/core/handle_state.h"
#include "common/header.h"
#include "framework/common/c_string.h"
#include "zemba/large_buffer.h"

namespace kelvo::core {
namespace {

constexpr size_t kLongestLoggedCommand = 511;

void LogSend(const LoggerPtr& logger, int64_t sid, std::string_view cmd) {
  if (cmd.size() <= kLongestLoggedCommand) {
    KELVO_LOG(logger, kLogInfo, "SendCmd called, session_id = {}, cmd = {}", sid,
              cmd.substr(0, cmd.find('\0')));
  } else {
    KELVO_LOG(logger, kLogInfo, "SendCmd called, session_id = {}, cmd_len = {}", sid, cmd.size());
  }
}

// An address list in the form that people read, and any other text as it stands.
std::string ReadableAddress(const std::string& addr) {
  MasterInfoInternal master;
  return master.ParseAddressFromEncodedString(addr) ? master.EncodeAddressToReadableString() : addr;
}

}  // namespace

int KelvoApi::StartLogger(KelvoLogLevel level, const char* path) {
  return state().logging().StartLogger(level, OrEmpty(path));
}
int KelvoApi::StopLogger() { return state().logging().StopLogger(); }
int KelvoApi::SetLogLevel(KelvoLogLevel level) { return state().logging().SetLogLevel(level); }

int KelvoApi::AddConfig(const char* json) {
  // Parsed once for both modes, since a text may be long.
  const ConfigText text(OrEmpty(json));
  state().master_context().AddConfig(text);
  state().servant_context().AddConfig(text);
  text.LogIfIgnored(state().logger());
  return kErrorNone;
}

int KelvoApi::SetMasterInfo(const char* code, const char* info) {
  return state().modes().master().SetMasterInfo(OrEmpty(code), OrEmpty(info));
}

int KelvoApi::SetLanBroadcastPort(uint16_t port) {
  KELVO_LOG(state().logger(), kLogInfo, "SetLanBroadcastPort called, port = {}", port);
  state().modes().master().SetLanBroadcastPort(port);
  state().modes().servant().SetLanBroadcastPort(port);
  return kErrorNone;
}

int KelvoApi::SetRegion(KelvoRegion region) {
  KELVO_LOG(state().logger(), kLogInfo, "SetRegion called, region = {}", region);
  state().master_context().SetRegion(region);
  state().servant_context().SetRegion(region);
  return kErrorNone;
}

int KelvoApi::SetWanId(const char* id) {
  id = OrEmpty(id);
  KELVO_LOG(state().logger(), kLogInfo, "SetWanId called, id = {}", id);
  state().master_context().SetWanId(id);
  state().servant_context().SetWanId(id);
  return kErrorNone;
}

int KelvoApi::SetMasterCallback(KelvoMasterCallback* listener) {
  return AddMasterCallback(listener);
}
int KelvoApi::SetServantCallback(KelvoServantCallback* listener) {
  return AddServantCallback(listener);
}
int KelvoApi::SetServantCallback(KelvoServantCallbackV2* listener) {
  return AddServantCallback(listener);
}

int KelvoApi::AddMasterCallback(KelvoMasterCallback* listener) {
  state().master_context().master_callback().add_master_callback(listener);
  return kErrorNone;
}
int KelvoApi::AddServantCallback(KelvoServantCallback* listener) {
  state().servant_context().servant_callback().add_servant_callback(listener);
  return kErrorNone;
}
int KelvoApi::AddServantCallback(KelvoServantCallbackV2* listener) {
  state().servant_context().servant_callback().add_servant_callback(listener);
  return kErrorNone;
}

int KelvoApi::StartMaster() { return state().modes().StartMaster(); }
int KelvoApi::StartServant() { return state().modes().StartServant(); }
int KelvoApi::Stop() { return state().modes().Stop(); }
int KelvoApi::StopMaster() { return Stop(); }
int KelvoApi::StopServant() { return Stop(); }

int64_t KelvoApi::CreateSessionID() {
  return state().modes().running_or_servant().CreateSessionID();
}

int64_t KelvoApi::SendCmd(int64_t sid, const char* const* receivers, uint32_t count,
                          const char* cmd, uint32_t cmd_len, uint32_t timeout_s) {
  const std::string_view bytes = cmd ? std::string_view(cmd, cmd_len) : std::string_view();
  LogSend(state().logger(), sid, bytes);
  if (sid < 1) return kErrorInvalidSessionId;
  KelvoInternalContext* const context = state().modes().running();
  if (context == nullptr) return kErrorUnsupported;

  const int timeout = static_cast<int>(std::min<uint32_t>(timeout_s, INT_MAX));
  try {
    SendRequest request{.sid = sid,
                        .cmd = Cmd::kCmdV1,
                        .op = OpType::kRequest,
                        .targets = CopyTextSet(receivers, count, kMaxReceivers),
                        .timeout_s = timeout};
    if (request.NamesTooMany()) {
      KELVO_LOG(state().logger(), kLogWarning, "SendCmd refused, session_id = {}, receivers = {}",
                sid, count);
      return kErrorSendRefused;
    }
    // Sized before it is copied, so that a refused command costs no memory.
    if (!context->CanCarry(request, bytes.size())) {
      KELVO_LOG(state().logger(), kLogWarning,
                "SendCmd refused, session_id = {}, cmd_len = {}, largest = {}", sid, bytes.size(),
                context->LargestCommand(request));
      return kErrorSendRefused;
    }
    request.data = zemba::CopyOfBytes(bytes);
    return context->SendCmd(std::move(request));
  } catch (const std::bad_alloc&) {
    KELVO_LOG(state().logger(), kLogError, "SendCmd out of memory, session_id = {}", sid);
    return kErrorSendRefused;
  }
}

int KelvoApi::KickServant(const char* uuid, int reason) {
  uuid = OrEmpty(uuid);
  KELVO_LOG(state().logger(), kLogInfo, "KickServant called, uuid = {}, reason = {}", uuid, reason);
  if (!state().modes().IsMaster()) return kErrorNotStarted;
  return state().master_context().KickServant(uuid, reason);
}

int KelvoApi::ServantConnect(const char* addr, const char* info) {
  addr = OrEmpty(addr);
  info = OrEmpty(info);
  // The master would close the link of so long a request.
  if (const size_t info_size = std::strlen(info); info_size > kMaxInfoBytes) {
    KELVO_LOG(state().logger(), kLogWarning, "ServantConnect refused, addr = {}, info of {} bytes",
              ReadableAddress(addr), info_size);
    return kErrorSendRefused;
  }
  KELVO_LOG(state().logger(), kLogInfo, "ServantConnect called, addr = {}, info = {}",
            ReadableAddress(addr), info);
  return state().modes().servant().Connect(addr, info);
}

int KelvoApi::EnableAutoConnect(KelvoMasterType type) {
  KELVO_LOG(state().logger(), kLogInfo, "EnableAutoConnect called, type = {}", type);
  return state().servant_context().EnableAutoConnect(type);
}

int KelvoApi::ServantClose() {
  KELVO_LOG(state().logger(), kLogInfo, "ServantClose called");
  return state().servant_context().DisableAutoConnect();
}

int KelvoApi::StartAirPlayMdnsRelay(const char* wanid) {
  return state().modes().StartAirPlayMdnsRelay(OrEmpty(wanid));
}
void KelvoApi::StopAirPlayMdnsRelay() { state().modes().servant().StopAirPlayMdnsRelay(); }

int KelvoApi::CheckMDNSService(const char* /*name*/) { return kErrorNone; }
void KelvoApi::StopMDNSService() {}

}  // namespace kelvo::core
