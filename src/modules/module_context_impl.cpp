#include "modules/module_context_impl.h"

#include <utility>

#include "framework/common/c_string.h"
#include "framework/common/internal_context.h"

namespace kelvo::core {
ConfigManager* ModuleContextImpl::config() { return &context_.config(); }
GlobalState* ModuleContextImpl::GetGlobalState() { return &KelvoInternalContext::GetGlobalState(); }
KelvoContextType ModuleContextImpl::context_type() { return context_.context_type(); }
std::wstring ModuleContextImpl::log_path() { return context_.log_path(); }
std::string ModuleContextImpl::log_path_utf8() { return context_.log_path_utf8(); }
LoggerPtr ModuleContextImpl::logger() const { return context_.logger(); }
int64_t ModuleContextImpl::GetCurrentMilliSeconds() { return context_.GetCurrentMilliSeconds(); }
int64_t ModuleContextImpl::GetTimeDelta() { return context_.GetTimeDelta(); }
int ModuleContextImpl::master_protover() { return context_.master_protover(); }
int64_t ModuleContextImpl::CreateSessionID() { return context_.CreateSessionID(); }

zemba::FixedThreadPoolExecutor* ModuleContextImpl::callback_executor() {
  return &context_.callback_thread();
}

int ModuleContextImpl::GetSelfMasterInfo(KelvoMasterInfo& out) {
  return context_.GetSelfMasterInfo(out);
}

int ModuleContextImpl::GetAvailableMasterInfos(KelvoMasterInfo* infos, uint32_t capacity) {
  return context_.GetAvailableMasterInfos(infos, capacity);
}

int ModuleContextImpl::GetConnectionInfo(const char* uuid, KelvoConnectionInfo& out) {
  return context_.GetConnectionInfo(uuid, out);
}

int ModuleContextImpl::GetSelfConnectionInfo(KelvoConnectionInfo& out) {
  return context_.GetSelfConnectionInfo(out);
}

int ModuleContextImpl::GetConnectionExtraInfo(const char* uuid, KelvoConnectionExtraInfo& out) {
  return context_.GetConnectionExtraInfo(uuid, out);
}

int ModuleContextImpl::GetConnectionInfos(KelvoConnectionInfo* infos, uint32_t capacity) {
  return context_.GetConnectionInfos(infos, capacity);
}

int64_t ModuleContextImpl::SendCmd(int64_t sid, int cmd, OpType op, const char** targets,
                                   uint32_t target_count, const char* data, uint32_t len,
                                   Completion completion) {
  return Send({.sid = sid,
               .cmd = static_cast<Cmd>(cmd),
               .op = op,
               .targets = CopyTextSet(targets, target_count, kMaxReceivers),
               .data = CopyBytes(data, len),
               .notify = std::move(completion)});
}

int64_t ModuleContextImpl::SendModuleCmd(int64_t sid, int module_id, int second_module_id,
                                         const char** targets, uint32_t target_count,
                                         const char* data, uint32_t len, int timeout_s,
                                         Completion completion) {
  return Send({.sid = sid,
               .module_id = module_id,
               .second_module_id = second_module_id,
               .cmd = Cmd::kCmdV2,
               .targets = CopyTextSet(targets, target_count, kMaxReceivers),
               .data = CopyBytes(data, len),
               .timeout_s = timeout_s,
               .notify = std::move(completion)});
}

int64_t ModuleContextImpl::SendModuleStream(int module_id, int second_module_id,
                                            const char** targets, uint32_t target_count,
                                            const char* data, uint32_t len, bool at_once) {
  return Send({.sid = CreateSessionID(),
               .module_id = module_id,
               .second_module_id = second_module_id,
               .cmd = Cmd::kStream,
               .targets = CopyTextSet(targets, target_count, kMaxReceivers),
               .data = CopyBytes(data, len),
               .at_once = at_once});
}

// A command that no package can carry, or that names too many receivers, is refused here, before
// it is tracked, so that it has no completion.
int64_t ModuleContextImpl::Send(SendRequest request) {
  if (!request.NamesTooMany() && context_.CanCarry(request, request.data.size())) {
    return context_.SendCmd(std::move(request));
  }
  KELVO_LOG(logger(), kLogWarning,
            "Module send refused, session_id = {}, cmd = {}, len = {}, receivers = {}", request.sid,
            static_cast<int>(request.cmd), request.data.size(), request.targets.size());
  return kErrorSendRefused;
}

int ModuleContextImpl::AddSendCallback(int64_t sid, const char** receivers, size_t count,
                                       int timeout_s) {
  return context_.task_manager().AddSendCallback(
      sid, CopyTextSet(receivers, count), &context_.default_send_callback(), /*notify=*/nullptr,
      static_cast<uint32_t>(timeout_s), /*need_check=*/true);
}

int ModuleContextImpl::AddSendCallbackReceiver(int64_t sid, const char* receiver) {
  return context_.task_manager().AddReceiver(sid, CopyText(receiver));
}

void ModuleContextImpl::CallOnSendProgress(int64_t sid, const char** receivers, int64_t* bytes,
                                           uint32_t count, int64_t total) {
  std::map<std::string, int64_t> progress;
  if (receivers == nullptr || bytes == nullptr) count = 0;
  for (uint32_t i = 0; i < count; ++i) progress[CopyText(receivers[i])] = bytes[i];
  context_.OnSendProgress(sid, progress, total);
}

void ModuleContextImpl::CallOnSendException(int64_t sid, const char* receiver, int error,
                                            const char* message) {
  context_.OnSendException(sid, CopyText(receiver), error, CopyText(message));
}

void ModuleContextImpl::CallOnSendComplete(int64_t sid, const char* receiver) {
  context_.OnSendComplete(sid, CopyText(receiver));
}

void ModuleContextImpl::CallOnSendCompleteAll(int64_t sid, const char** receivers,
                                              uint32_t receiver_count, const char** failed,
                                              uint32_t failed_count) {
  context_.OnSendCompleteAll(sid, CopyTextSet(receivers, receiver_count),
                             CopyTextSet(failed, failed_count));
}

void ModuleContextImpl::SetSendCompleteError(int64_t sid, KelvoError error) {
  context_.SetSendCompleteError(sid, error);
}

}  // namespace kelvo::core
