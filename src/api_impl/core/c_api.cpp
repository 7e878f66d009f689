#include "kelvo/c_api.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "api_impl/core/c_callbacks.h"
#include "api_impl/core/handle_state.h"
#include "api_impl/core/logger_control.h"
#include "api_impl/core/panel_check.h"
#include "framework/common/c_string.h"
#include "kelvo/api.h"
#include "kelvo/zemba/singleton.h"

using kelvo::core::KelvoApi;
using kelvo::core::OrEmpty;

namespace {

// A C host cannot hear of casting, but the module needs someone to tell.
class DeafRemoteScreenCallback final : public kelvo::remotescreen::KelvoRemoteScreenCallback {
 public:
  void OnReceiverCastingBegin(const char*) override {}
  void OnReceiverCastingException(const char*, int) override {}
  void OnReceiverCastingInfo(const char*, const char*) override {}
  void OnReceiverResolutionUpdate(const char*, int, int) override {}
  void OnReceiverCastingEnd(const char*, int) override {}
  void OnSenderCastingBegin(const char*) override {}
  void OnSenderCastingEnd(const char*, int) override {}
  void OnStreamStatsNotify(const char*, const char*) override {}
  int GetVideoResolutions(int*, int*, int) override { return 0; }
};

kelvo::core::ModeControl& Modes(KelvoHandle handle) { return handle->implement()->state().modes(); }

void AttachRemoteScreen(KelvoApi& api) {
  if (auto* module = api.GetRemoteScreenModule()) {
    module->SetCallback(&zemba::Singleton<DeafRemoteScreenCallback>::instance());
  }
}

}  // namespace

KelvoHandle KelvoCoreGetInstance() { return KelvoApi::GetInstance(); }
void KelvoCoreDestroyInstance() { KelvoApi::DestoryInstance(); }

int KelvoCoreStartLogger(KelvoHandle handle, KelvoLogLevel level, const char* path) {
  return handle->StartLogger(level, path);
}
int KelvoCoreSetLogLevel(KelvoHandle handle, KelvoLogLevel level) {
  return handle->SetLogLevel(level);
}
int KelvoCoreStopLogger(KelvoHandle handle) { return handle->StopLogger(); }
void KelvoLogInfo(const char* text) {
  KELVO_LOG(kelvo::core::LoggerControl::Newest(), zemba::kLogInfo, "{}", OrEmpty(text));
}

int KelvoCoreAddConfig(KelvoHandle handle, const char* json) { return handle->AddConfig(json); }
int KelvoCoreSetMasterInfo(KelvoHandle handle, const char* code, const char* info) {
  return handle->SetMasterInfo(code, info);
}
int KelvoCoreSetLanBroadcastPort(KelvoHandle handle, uint16_t port) {
  return handle->SetLanBroadcastPort(port);
}
int KelvoCoreSetRegion(KelvoHandle handle, KelvoRegion region) { return handle->SetRegion(region); }
int KelvoCoreSetWanId(KelvoHandle handle, const char* id) { return handle->SetWanId(id); }

int KelvoCoreStartMaster(KelvoHandle handle) {
  const int result = Modes(handle).StartMaster(&kelvo::core::CMasterListener());
  if (result == kErrorNone) AttachRemoteScreen(*handle);
  return result;
}

int KelvoCoreStartServant(KelvoHandle handle) {
  const int result = Modes(handle).StartServant(&kelvo::core::CServantListener());
  if (result == kErrorNone) AttachRemoteScreen(*handle);
  return result;
}

int KelvoCoreStop(KelvoHandle handle) { return handle->Stop(); }

int64_t KelvoCoreCreateSessionId(KelvoHandle handle) { return handle->CreateSessionID(); }
int64_t KelvoCoreSendCmd(KelvoHandle handle, int64_t sid, const char* receiver, const char* cmd,
                         uint32_t timeout_s) {
  const auto length = static_cast<uint32_t>(std::strlen(OrEmpty(cmd)));
  return handle->SendCmd(sid, &receiver, 1, cmd, length, timeout_s);
}

int KelvoCoreKickServant(KelvoHandle handle, const char* uuid, int reason) {
  return handle->KickServant(uuid, reason);
}

int KelvoCoreServantConnect(KelvoHandle handle, const char* addr, const char* info) {
  return handle->ServantConnect(addr, info);
}
int KelvoCoreServantEnableAutoConnect(KelvoHandle handle, KelvoMasterType type) {
  return handle->EnableAutoConnect(type);
}
int KelvoCoreServantClose(KelvoHandle handle) { return handle->ServantClose(); }

const char* KelvoCoreGetMasterUUID(KelvoHandle handle) { return handle->GetMasterUUID(); }

const char* KelvoCoreGetAllMasterInfos(KelvoHandle handle) {
  constexpr size_t kCapacity = 20480;
  static std::mutex mutex;
  static std::array<char, kCapacity> buffer;

  kelvo::core::KelvoApiEx* const mode = handle->GetApiEx();
  const auto list = mode ? mode->GetAllMasterInfosEncoded() : KelvoString<kCapacity>("[]");
  std::lock_guard lock(mutex);
  std::copy_n(list.buffer, kCapacity, buffer.begin());
  return buffer.data();
}

int KelvoCoreGetChannelAbility(KelvoHandle handle, const char* turn_id) {
  return handle->GetChannelAbility(turn_id);
}

bool KelvoHasTopNotchDesign() { return false; }

void* KelvoCoreGetRemoteScreenMod(KelvoHandle handle) { return handle->GetRemoteScreenModule(); }
void* KelvoCoreGetRemoteControlMod(KelvoHandle handle) { return handle->GetRemoteControlModule(); }
void* KelvoCoreGetScreencastMod(KelvoHandle handle) { return handle->GetScreencastModule(); }
void* KelvoCoreGetMiracastMod(KelvoHandle handle) { return handle->GetMiracastModule(); }
void* KelvoCoreGetAirplayMod(KelvoHandle handle) { return handle->GetAirplayModule(); }

int KelvoCoreSimpleStartCasting(KelvoHandle handle, const char* target) {
  return KelvoCoreStartCasting(handle, target, nullptr, 3, 1, 0, 2, 0, 25, 0);
}

int KelvoCoreStartCasting(KelvoHandle handle, const char* target, void* source, int32_t option1,
                          int32_t option2, int32_t option3, int32_t option4, int32_t option5,
                          int32_t option6, int32_t option7) {
  auto* const module = handle->GetRemoteScreenModule();
  if (module == nullptr) return kErrorFailed;
  return module->StartCasting(target, source, option1, option2, option3, option4, option5, option6,
                              option7);
}

int KelvoCoreStopCasting(KelvoHandle handle, const char* target) {
  auto* const module = handle->GetRemoteScreenModule();
  return module ? module->StopCasting(target) : kErrorFailed;
}

int KelvoCoreSetMute(KelvoHandle handle, const char* target, bool mute) {
  auto* const module = handle->GetRemoteScreenModule();
  return module ? module->SetMute(target, mute) : kErrorFailed;
}

void KelvoCoreSetVeltranovaMorvelstanePlugin(KelvoHandle handle) {
  kelvo::core::RegisterPanelCheckOnce(*handle);
}
void KelvoImplSetVeltranovaMorvelstanePlugin(KelvoImplementHandle implement) {
  if (implement) kelvo::core::RegisterPanelCheckOnce(*implement);
}

int StartAirPlayMdnsRelay(KelvoHandle handle, const char* wanid) {
  handle->AddServantCallback(&kelvo::core::CServantListener());
  return handle->StartAirPlayMdnsRelay(wanid);
}
void StopAirPlayMdnsRelay(KelvoHandle handle) { handle->StopAirPlayMdnsRelay(); }

int KelvoCoreCheckMDNSService(KelvoHandle handle, const char* name) {
  return handle->CheckMDNSService(name);
}
void KelvoCoreStopMDNSService(KelvoHandle handle) { handle->StopMDNSService(); }
