// Handing the session's events to the modules.
#include <utility>

#include "common/cmd_data.h"
#include "modules/module_loader.h"
#include "modules/modules_manager.h"

namespace kelvo::core {
namespace {

// Modules take texts and bytes as pointers into the event's copies.
const char* AsArgument(const std::string& text) { return text.c_str(); }

template <typename T>
const T& AsArgument(const T& value) {
  return value;
}

// Has each module's `operation` called with one shared copy of `args`.
template <typename Operation, typename... Args>
void Post(const std::vector<std::shared_ptr<ModuleLoader>>& loaders, Operation operation,
          const Args&... args) {
  // Most hosts have no module, and a command may be very large.
  if (loaders.empty()) return;
  const auto event = std::make_shared<ModuleLoader::Event::element_type>(
      [operation, ... copies = args](AbstractModule& module) {
        (module.*operation)(AsArgument(copies)...);
      });
  for (const auto& loader : loaders) loader->Post(event);
}

template <typename Operation>
void PostTraffic(const std::vector<std::shared_ptr<ModuleLoader>>& loaders, Operation operation,
                 const Body& body) {
  Post(loaders, operation, body.sid(), body.sender(), body.first_module_id(),
       body.second_module_id(), body.msg(), body.msg().size());
}

}  // namespace

void ModulesManager::OnCmdArrive(const CmdData& cmd) {
  const Body& body = cmd.body();
  Post(Loaders(), &AbstractModule::OnCmdArrive, static_cast<uint8_t>(cmd.header().op()),
       static_cast<uint16_t>(cmd.header().cmd()), body.sid(), body.sender(), body.msg(),
       body.msg().size(), body.error_code(), body.error_msg());
}

void ModulesManager::OnModuleCmdArrive(const Body& body) {
  PostTraffic(LoadersFor(body.first_module_id()), &AbstractModule::OnModuleCmdArrive, body);
}

void ModulesManager::OnModuleStreamArrive(const Body& body) {
  PostTraffic(LoadersFor(body.first_module_id()), &AbstractModule::OnModuleStreamArrive, body);
}

void ModulesManager::OnTaskSendProgress(int64_t sid, const std::map<std::string, int64_t>& progress,
                                        int64_t total) {
  Post(Loaders(), &AbstractModule::OnSendProgress, sid, progress, total);
}

void ModulesManager::OnTaskSendException(int64_t sid, const std::string& receiver, int error,
                                         const std::string& message) {
  Post(Loaders(), &AbstractModule::OnSendException, sid, receiver, error, message);
}

void ModulesManager::OnTaskSendComplete(int64_t sid, const std::string& receiver) {
  Post(Loaders(), &AbstractModule::OnSendComplete, sid, receiver);
}

void ModulesManager::OnTaskSendCompleteAll(int64_t sid, const std::set<std::string>& receivers,
                                           const std::set<std::string>& failed) {
  Post(Loaders(), &AbstractModule::OnSendCompleteAll, sid, receivers, failed);
}

void ModulesManager::OnServantConnected(const std::string& uuid, const std::string& info,
                                        KelvoConnectionType type, bool self, bool master) {
  Post(Loaders(), &AbstractModule::OnServantConnected, uuid, info, type, self, master);
}

void ModulesManager::OnServantConnUpdated(const std::string& uuid, KelvoConnectionType type) {
  Post(Loaders(), &AbstractModule::OnServantConnUpdated, uuid, type);
}

void ModulesManager::OnServantDisconnected(const std::string& uuid, int reason) {
  Post(Loaders(), &AbstractModule::OnServantDisconnected, uuid, reason);
}

void ModulesManager::OnServantNetworkStatus(
    const std::map<std::string, KelvoNetworkStatus>& statuses) {
  Post(Loaders(), &AbstractModule::OnServantNetworkStatus, statuses);
}

void ModulesManager::OnConnectionAvailable(KelvoConnectionType type) {
  Post(Loaders(), &AbstractModule::OnConnectionAvailable, type);
}

void ModulesManager::OnConnectionChanged(KelvoConnectionType type) {
  Post(Loaders(), &AbstractModule::OnConnectionUpdated, type);
}

void ModulesManager::OnConnectionClosed(int reason) {
  Post(Loaders(), &AbstractModule::OnConnectionClosed, reason);
}

void ModulesManager::OnConnectionFailed(int reason) {
  Post(Loaders(), &AbstractModule::OnConnectionFailed, reason);
}

void ModulesManager::OnNetworkStatus(KelvoNetworkStatus status) {
  Post(Loaders(), &AbstractModule::OnNetworkStatus, status);
}

std::vector<ModulesManager::LoaderPtr> ModulesManager::Loaders() const {
  const std::lock_guard lock(mutex_);
  std::vector<LoaderPtr> loaders;
  for (const auto& [id, slot] : slots_) loaders.push_back(slot.loader);
  return loaders;
}

std::vector<ModulesManager::LoaderPtr> ModulesManager::LoadersFor(int module_id) const {
  std::vector<LoaderPtr> loaders = Loaders();
  std::erase_if(loaders, [&](const LoaderPtr& loader) { return !loader->AnswersFor(module_id); });
  return loaders;
}

}  // namespace kelvo::core
