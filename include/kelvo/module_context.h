#pragma once

#include "kelvo/cxx17.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kelvo/errors.h"
#include "kelvo/export.h"
#include "kelvo/global_state.h"
#include "kelvo/op_type.h"
#include "kelvo/records.h"
#include "kelvo/types.h"
#include "kelvo/zemba/executor.h"
#include "kelvo/zemba/logger.h"

namespace kelvo::core {

class ConfigManager;

// A module's door to the session. Each module has its own, which outlives it.
//
// Any thread may call any operation. Arguments are copied before the call returns, and a null text
// counts as empty. Among the targets of a new send, the empty id stands for the teacher, which is
// the master until a servant takes that role.
class KELVO_API ModuleContext {
 public:
  // Hears the outcome of one receiver: 0, or an error. It runs on the "callback" thread (that of
  // `SendCmd` may run on a network thread, and must not wait), at the latest when the mode stops
  // and before any module's `Stop`. `receiver` lives during the call.
  using Completion = std::function<void(const char* receiver, KelvoError error)>;

  virtual ~ModuleContext();

  // These pointers, and those to the executors, are never null and live as long as this context.
  // "kelvo/config_manager.h" declares the first.
  virtual ConfigManager* config() = 0;
  virtual GlobalState* GetGlobalState() = 0;
  virtual KelvoContextType context_type() = 0;

  // Always "./".
  virtual std::wstring process_path() = 0;
  virtual std::string process_path_utf8() = 0;
  // The folder given to `StartLogger`, or empty.
  virtual std::wstring log_path() = 0;
  virtual std::string log_path_utf8() = 0;
  // For `KELVO_LOG`. May be null.
  virtual std::shared_ptr<zemba::logger::Logger> logger() const = 0;

  // The thread of this module's events, and that of the application's callbacks. Submit work to
  // them, but leave starting and stopping to the library.
  virtual zemba::FixedThreadPoolExecutor* module_executor() = 0;
  virtual zemba::FixedThreadPoolExecutor* callback_executor() = 0;

  // The master's time in milliseconds since 1970, or -42 on a servant that has not learnt it yet.
  virtual int64_t GetCurrentMilliSeconds() = 0;

  // The record of the session's master. Returns 0, or -49 on a servant that has no master.
  virtual int GetSelfMasterInfo(KelvoMasterInfo& out) = 0;
  // Copies at most `capacity` known masters, the most recently heard first. Returns their number.
  virtual int GetAvailableMasterInfos(KelvoMasterInfo* infos, uint32_t capacity) = 0;
  // Each returns 0, or -49 when nothing is known; `out` is overwritten in both cases.
  virtual int GetConnectionInfo(const char* uuid, KelvoConnectionInfo& out) = 0;
  virtual int GetSelfConnectionInfo(KelvoConnectionInfo& out) = 0;
  virtual int GetConnectionExtraInfo(const char* uuid, KelvoConnectionExtraInfo& out) = 0;
  // Copies at most `capacity` participants, in uuid order. Returns their number.
  virtual int GetConnectionInfos(KelvoConnectionInfo* infos, uint32_t capacity) = 0;

  // Sends a command with a code of the module's choosing and no deadline; codes that the library
  // does not know reach `OnCmdArrive` of the targets' modules. Returns `sid`, or -2 when the
  // session does not run, or the command names too many targets or is too large for its way (see
  // SendModuleCmd); a refused command has no completion. `completion` may be empty. For such a code
  // it tells of the first hop alone, and is never called when there is no connection to send on.
  virtual int64_t SendCmd(int64_t sid, int cmd, OpType op, const char** targets,
                          uint32_t target_count, const char* data, uint32_t len,
                          Completion completion) = 0;

  // A new session id. It is negative until the master has given this participant its seed.
  virtual int64_t CreateSessionID() = 0;
  // The protocol version of the session's master.
  virtual int master_protover() = 0;

  // Sends a confirmed command to the module `module_id` of each target. `completion` is called once
  // for each target, a repeated one once, with -11 after `timeout_s`. Returns `sid`, or -2 with no
  // completion when the session does not run, the command names more than 4,096 distinct targets,
  // as a host's SendCmd may not either, or one package cannot carry the command: 102 MiB in all, as
  // for a host's SendCmd, and 1,024,000 bytes while a servant's link goes through a relay, is
  // dialled through one or waits for the relay service, which leaves a little less for the data. A
  // command that a direct link had not sent whole when it fell back to the relay completes with -2.
  virtual int64_t SendModuleCmd(int64_t sid, int module_id, int second_module_id,
                                const char** targets, uint32_t target_count, const char* data,
                                uint32_t len, int timeout_s, Completion completion) = 0;
  // Sends an unconfirmed message under a new session id. With `at_once` a servant queues it on the
  // calling thread, which waits while the link is full. Returns that id, or -2, also for a message
  // to too many targets or too large for its way as with SendModuleCmd.
  virtual int64_t SendModuleStream(int module_id, int second_module_id, const char** targets,
                                   uint32_t target_count, const char* data, uint32_t len,
                                   bool at_once) = 0;

  // Tracks a transfer that the module carries out itself, so that the application and all modules
  // hear of it like of any send. A negative `timeout_s` sets no deadline, and a known `sid` is
  // re-armed. Returns 0, or -7 when the session does not run.
  virtual int AddSendCallback(int64_t sid, const char** receivers, size_t count, int timeout_s) = 0;
  // Adds a receiver to such a transfer, reopening it if need be. Returns 0, or -9 for an unknown
  // id.
  virtual int AddSendCallbackReceiver(int64_t sid, const char* receiver) = 0;

  // The reports about such a transfer. They take effect on the "callback" thread, and not at all
  // for an unknown id.
  virtual void CallOnSendProgress(int64_t sid, const char** receivers, int64_t* bytes,
                                  uint32_t count, int64_t total) = 0;
  virtual void CallOnSendException(int64_t sid, const char* receiver, int error,
                                   const char* message) = 0;
  // Here an empty `receiver` ends the tracking without any report.
  virtual void CallOnSendComplete(int64_t sid, const char* receiver) = 0;
  // Ends the transfer and reports these two lists as they are.
  virtual void CallOnSendCompleteAll(int64_t sid, const char** receivers, uint32_t receiver_count,
                                     const char** failed, uint32_t failed_count) = 0;
  virtual void SetSendCompleteError(int64_t sid, KelvoError error) = 0;

  // The master's clock minus the local one, in milliseconds. On a servant it means nothing while
  // `GetCurrentMilliSeconds` gives -42.
  virtual int64_t GetTimeDelta() = 0;
};

}  // namespace kelvo::core
