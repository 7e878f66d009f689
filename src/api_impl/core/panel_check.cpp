/*
 * Compares the panelId in the master's info with the WAN id when a servant's connection becomes
 * available. A master whose info is no JSON object is accepted, as is any when there is no
 * extended API to ask; a mismatch is logged, the servant is closed and the connection vetoed. The
 * registration functions add this check as a servant listener.
 */
#include "api_impl/core/panel_check.h"

#include <atomic>
#include <optional>
#include <string>

#include "api_impl/core/handle_state.h"
#include "common/json_utils.h"
#include "framework/common/servant_callback_manager.h"

namespace kelvo::core {
namespace {

constexpr int kAccept = 0;

// Nothing when the text is not a JSON object: such a master does not claim to be a panel.
std::optional<std::string> PanelId(std::string_view master_info) {
  rapidjson::Document info;
  if (!JsonUtils::Parse(master_info, info) || !info.IsObject()) return std::nullopt;
  return JsonUtils::GetStringMember(info, "panelId");
}

}  // namespace

int PanelCheck::OnConnectionAvailable(const char*, KelvoConnectionType) {
  KelvoMasterInfo master;
  api_.GetSelfMasterInfo(master);
  KelvoApiEx* const mode = api_.GetApiEx();
  const std::optional<std::string> panel_id = PanelId(master.master_info.view());
  if (mode == nullptr || !panel_id) return kAccept;

  KelvoString<255> wan_id;
  mode->GetWanId(wan_id);
  const std::string ids = " , wanid = " + std::string(wan_id) + ", panelId = " + *panel_id;
  mode->Log(kKelvoLogInfo, ("wanid checkmatch panelid" + ids).c_str());
  // With WAN id "12" and panelId "12" the master is kept; with "12" and "34" the code goes on to
  // close and veto.
  if (wan_id.view() == *panel_id) return kAccept;

  mode->Log(kKelvoLogWarning, ("wanid not match panelid" + ids).c_str());
  api_.ServantClose();
  return ServantCallbackManager::kVeto;
}

void RegisterPanelCheckOnce(KelvoApi& api) {
  // Local to this overload: the other has a flag of its own. Testing and setting are one atomic
  // step, so of two threads arriving together only one registers.
  static std::atomic_flag added;
  if (!added.test_and_set()) api.implement()->state().panel_check().Register();
}

void RegisterPanelCheckOnce(KelvoApiImplement& implement) {
  static std::atomic_flag added;
  if (!added.test_and_set()) implement.state().panel_check().Register();
}

}  // namespace kelvo::core
