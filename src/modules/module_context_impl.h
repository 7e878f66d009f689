#pragma once

#include "framework/common/send_request.h"

#include "kelvo/module_context.h"

namespace kelvo::core {

class KelvoInternalContext;

// One module's view of a context. It has no state of its own, so any thread may call it.
class ModuleContextImpl final : public ModuleContext {
 public:
  ModuleContextImpl(KelvoInternalContext& context, zemba::FixedThreadPoolExecutor& executor)
      : context_(context), executor_(executor) {}

  ConfigManager* config() override;
  GlobalState* GetGlobalState() override;
  KelvoContextType context_type() override;
  std::wstring process_path() override { return L"./"; }
  std::string process_path_utf8() override { return "./"; }
  std::wstring log_path() override;
  std::string log_path_utf8() override;
  LoggerPtr logger() const override;
  zemba::FixedThreadPoolExecutor* module_executor() override { return &executor_; }
  zemba::FixedThreadPoolExecutor* callback_executor() override;
  int64_t GetCurrentMilliSeconds() override;
  int64_t GetTimeDelta() override;
  int master_protover() override;

  int GetSelfMasterInfo(KelvoMasterInfo& out) override;
  int GetAvailableMasterInfos(KelvoMasterInfo* infos, uint32_t capacity) override;
  int GetConnectionInfo(const char* uuid, KelvoConnectionInfo& out) override;
  int GetSelfConnectionInfo(KelvoConnectionInfo& out) override;
  int GetConnectionExtraInfo(const char* uuid, KelvoConnectionExtraInfo& out) override;
  int GetConnectionInfos(KelvoConnectionInfo* infos, uint32_t capacity) override;

  int64_t CreateSessionID() override;
  int64_t SendCmd(int64_t sid, int cmd, OpType op, const char** targets, uint32_t target_count,
                  const char* data, uint32_t len, Completion completion) override;
  int64_t SendModuleCmd(int64_t sid, int module_id, int second_module_id, const char** targets,
                        uint32_t target_count, const char* data, uint32_t len, int timeout_s,
                        Completion completion) override;
  int64_t SendModuleStream(int module_id, int second_module_id, const char** targets,
                           uint32_t target_count, const char* data, uint32_t len,
                           bool at_once) override;

  int AddSendCallback(int64_t sid, const char** receivers, size_t count, int timeout_s) override;
  int AddSendCallbackReceiver(int64_t sid, const char* receiver) override;
  void CallOnSendProgress(int64_t sid, const char** receivers, int64_t* bytes, uint32_t count,
                          int64_t total) override;
  void CallOnSendException(int64_t sid, const char* receiver, int error,
                           const char* message) override;
  void CallOnSendComplete(int64_t sid, const char* receiver) override;
  void CallOnSendCompleteAll(int64_t sid, const char** receivers, uint32_t receiver_count,
                             const char** failed, uint32_t failed_count) override;
  void SetSendCompleteError(int64_t sid, KelvoError error) override;

 private:
  // Sizes the command for its way, as a host's is, and queues it. Returns its sid or -2.
  int64_t Send(SendRequest request);

  KelvoInternalContext& context_;
  zemba::FixedThreadPoolExecutor& executor_;
};

}  // namespace kelvo::core
