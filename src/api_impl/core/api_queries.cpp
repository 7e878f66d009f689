#include <algorithm>

#include "api_impl/core/handle_state.h"
#include "framework/common/c_string.h"
#include "kelvo/api.h"

namespace kelvo::core {
namespace {

template <typename Query>
int AskRunningMode(HandleState& state, Query query) {
  KelvoInternalContext* const context = state.modes().running();
  return context ? query(*context) : kErrorUnsupported;
}

template <typename Api>
Api* FindModule(HandleState& state, Api* (ModulesManager::*getter)() const) {
  KelvoInternalContext* const context = state.modes().running();
  return context ? (context->module_manager().*getter)() : nullptr;
}

}  // namespace

int KelvoApi::GetSelfMasterInfo(KelvoMasterInfo& out) {
  return AskRunningMode(state(), [&](auto& context) { return context.GetSelfMasterInfo(out); });
}

int KelvoApi::GetAvailableMasterInfos(KelvoMasterInfo* out, uint32_t max) {
  ModeControl& modes = state().modes();
  if (modes.running() == nullptr) return kErrorUnsupported;
  return modes.IsMaster() ? modes.master().GetAvailableMasterInfos(out, max)
                          : modes.servant().GetAvailableMasterInfos(out, max);
}

int KelvoApi::GetConnectionInfos(KelvoConnectionInfo* out, uint32_t max) {
  return AskRunningMode(state(),
                        [&](auto& context) { return context.GetConnectionInfos(out, max); });
}

int KelvoApi::GetConnectionInfo(const char* uuid, KelvoConnectionInfo& out) {
  return AskRunningMode(
      state(), [&](auto& context) { return context.GetConnectionInfo(OrEmpty(uuid), out); });
}

int KelvoApi::GetSelfConnectionInfo(KelvoConnectionInfo& out) {
  return AskRunningMode(state(), [&](auto& context) { return context.GetSelfConnectionInfo(out); });
}

int KelvoApi::GetMasterConnectionInfo(KelvoConnectionInfo& out) {
  return AskRunningMode(state(),
                        [&](auto& context) { return context.GetMasterConnectionInfo(out); });
}

const char* KelvoApi::GetMasterUUID() {
  const KelvoInternalContext* const context = state().modes().running();
  return context ? state().StableCopy(context->master_id()) : "";
}

int64_t KelvoApi::GetCurrentMilliSeconds() {
  return state().modes().running_or_servant().GetCurrentMilliSeconds();
}

int KelvoApi::GetChannelAbility(const char* turn_id) {
  return state().servant_context().ChannelAbility(OrEmpty(turn_id));
}

KelvoApiEx* KelvoApi::GetApiEx() { return state().modes().running(); }

int KelvoApi::DecodeMasterAddr(const char* encoded, KelvoString<32>* ips, int* ports, int* channels,
                               size_t max) {
  MasterInfoInternal master;
  master.ParseAddressFromEncodedString(OrEmpty(encoded));
  const auto& addresses = master.ip_addresses();
  for (size_t i = 0; i < std::min(max, addresses.size()); ++i) {
    if (channels) channels[i] = addresses[i].channel();
    if (ports) ports[i] = addresses[i].port();
    if (ips) ips[i] = addresses[i].ip();
  }
  return static_cast<int>(addresses.size());
}

remotescreen::KelvoRemoteScreenApi* KelvoApi::GetRemoteScreenModule() {
  return FindModule(state(), &ModulesManager::GetRemoteScreenModule);
}
remotecontrol::KelvoRemoteControlApi* KelvoApi::GetRemoteControlModule() {
  return FindModule(state(), &ModulesManager::GetRemoteControlModule);
}
multidispatch::KelvoMultidispatchApi* KelvoApi::GetMultidispatModule() {
  return FindModule(state(), &ModulesManager::GetMultiDispatchModule);
}
screencast::KelvoScreencastApi* KelvoApi::GetScreencastModule() {
  return FindModule(state(), &ModulesManager::GetScreencastModule);
}
timesync::KelvoTimeSyncApi* KelvoApi::GetTimeSyncModule() {
  return FindModule(state(), &ModulesManager::GetTimeSyncModule);
}
airplay::KelvoAirplayApi* KelvoApi::GetAirplayModule() {
  return FindModule(state(), &ModulesManager::GetAirplayModule);
}
miracast::KelvoMiracastApi* KelvoApi::GetMiracastModule() {
  return FindModule(state(), &ModulesManager::GetMiracastModule);
}
googlecast::KelvoGooglecastApi* KelvoApi::GetGooglecastModule() {
  return FindModule(state(), &ModulesManager::GetGooglecastModule);
}

}  // namespace kelvo::core
