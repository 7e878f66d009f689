#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/commands.h"
#include "common/net_adaptor.h"
#include "framework/common/clock.h"
#include "framework/common/connection_info_manager.h"
#include "framework/common/context_config.h"
#include "framework/common/default_send_callback.h"
#include "framework/common/duplicate_filter.h"
#include "framework/common/master_callback_manager.h"
#include "framework/common/master_info_manager.h"
#include "framework/common/send_request.h"
#include "framework/common/servant_callback_manager.h"
#include "framework/common/session_id_source.h"
#include "framework/common/task_manager.h"
#include "kelvo/api_ex.h"
#include "kelvo/global_state.h"
#include "kelvo/zemba/executor.h"
#include "modules/modules_manager.h"
#include "zemba/mapper.h"
#include "zemba/thread_safe.h"

namespace kelvo::core {

class CmdData;
struct BroadcastInfo;  // "networking/net_protocols/broadcast_info.h"

// What the master and the servant side of a session have in common: the configuration, the tables,
// send tracking, the modules, and the "callback" thread on which the application hears of it all.
// It can be started again after a stop, and its owner stops it before destroying it.
//
// Its operations come in groups, each under a heading below: the life cycle, the configuration,
// the parts and shared values that the two sides and the modules reach through it, the
// application's listeners, the lookups in the tables, sending with the tracking and the events of
// each send, the events that reach the application, and what the two sides fill in. The lookups,
// the sends and the events live in internal_context_lookups.cpp, _sends.cpp and _events.cpp, the
// rest in internal_context.cpp. A part that needs one group, or one part, is handed that rather
// than the whole context.
//
// Any thread may call an operation unless its group says otherwise. Each part has its own lock,
// but for the duplicate filter, which belongs to the "callback" thread.
class KelvoInternalContext : public KelvoApiEx {
 public:
  using AdaptorTable = zemba::Mapper<std::string, NetAdaptor>;

  // As a tracked send's timeout: no deadline.
  static constexpr int kNoTimeout = SendRequest::kNoTimeout;
  static constexpr std::chrono::seconds kCheckInterval{1};
  // How much later than the modules the application hears of a departure.
  static constexpr std::chrono::milliseconds kDepartureDelay{500};

  explicit KelvoInternalContext(KelvoContextType type, const ContextClocks& clocks = {});

  // Life cycle. The owner serialises these three.

  // Hands the logger to every part; only while no other thread uses the context.
  void set_logger(LoggerPtr logger);
  // Loads the configuration and the modules, starts the "callback" thread and calls `OnStart`.
  // False when the thread runs already or can't be made.
  bool Start();
  // Lets the queued work finish, then calls `OnStop`, fails the open sends with -48, stops the
  // modules and empties the tables. False, with no effect, when not running or on the "callback"
  // thread. It waits for the modules' threads, so the owner must not call it on those.
  bool Stop();
  // Before a stop that ends connections first: fails the open sends with -48 and refuses new
  // ones, behind the answers that have reached the "callback" thread already. The ends of those
  // connections then find no send that they could report as left by its receiver.
  void EndSends();

  bool IsRunning() const { return running_; }

  // Configuration.

  ConfigManager& config() const { return *config_.manager(); }
  // Merges a JSON text now if running, and otherwise at every later start. Always 0.
  int AddConfig(const char* json);
  int AddConfig(const ConfigText& text);
  // Merges the file and the overlay of the texts again, as a start does.
  void LoadConfig() { config_.Load(logger_); }
  int GetLanBroadcastPort() const;
  // These only write the setting.
  void StoreLanBroadcastPort(uint16_t port);
  void StoreRegion(KelvoRegion region);
  void StoreWanId(const std::string& wan_id);
  std::string wan_id() const;

  // The parts and the shared values.

  KelvoContextType context_type() const { return type_; }
  const LoggerPtr& logger() const { return logger_; }
  zemba::FixedThreadPoolExecutor& callback_thread() { return callback_thread_; }
  MasterInfoManager& master_info_manager() { return master_info_manager_; }
  ConnectionInfoManager& connection_info_manager() { return connection_info_manager_; }
  const ConnectionInfoManager& connection_info_manager() const { return connection_info_manager_; }
  // Refuses sends with -7 while the context is not running.
  TaskManager& task_manager() { return task_manager_; }
  TaskSendCallback& default_send_callback() { return default_send_callback_; }
  ModulesManager& module_manager() { return module_manager_; }
  static GlobalState& GetGlobalState();

  // A master's own id, or that of the master which a servant uses.
  std::string master_id() const { return master_id_.read(); }
  void set_master_id(const std::string& id) { master_id_.write(id); }
  void SetLogPath(const std::string& path) { log_path_.write(path); }
  std::string log_path_utf8() const { return log_path_.read(); }
  std::wstring log_path() const;
  // The local adaptors by uuid, as the run loop last saw them. Nobody changes a stored adaptor.
  AdaptorTable adaptors() const { return adaptors_.read(); }
  void set_adaptors(AdaptorTable adaptors);

  // The application's listeners.

  MasterCallbackManager& master_callback() { return master_callback_; }
  ServantCallbackManager& servant_callback() { return servant_callback_; }
  // Clears this side's listeners as its mode stops. Until the next start, a command that finds no
  // listener left is then not delivered, and confirmed only when the host has heard its session id
  // lately.
  void ClearListeners();

  // Lookups. Those of one record return 0 or -49, and overwrite `out` in both cases.

  int GetConnectionInfo(const char* uuid, KelvoConnectionInfo& out) const;
  int GetConnectionExtraInfo(const char* uuid, KelvoConnectionExtraInfo& out) const;
  int GetSelfConnectionInfo(KelvoConnectionInfo& out) const;
  // Always 0.
  int GetMasterConnectionInfo(KelvoConnectionInfo& out) const;
  std::list<KelvoConnectionInfo> GetAvailableConenctionInfos() const;
  // The most recently heard first.
  std::list<KelvoMasterInfo> GetAvailableMasterInfos() const;
  // These copy at most `capacity` records of those lists and return their number.
  int GetConnectionInfos(KelvoConnectionInfo* infos, uint32_t capacity) const;
  int GetAvailableMasterInfos(KelvoMasterInfo* infos, uint32_t capacity) const;
  void RemoveMastersByAddr(const std::string& ip) { master_info_manager_.RemoveMastersByAddr(ip); }

  bool IsSameSubnetWithMaster() override { return true; }
  void Log(KelvoLogLevel level, const char* text) override;
  KelvoString<20480> GetAllMasterInfosEncoded() override;
  int PutEncodedMasterInfos(const char* text, int len) override;
  int GetWanId(KelvoString<255>& out) override;

  // Sending.

  int64_t CreateSessionID() { return session_ids_.Next(logger_); }
  void set_sessionid_seed(int64_t seed);
  // Calls `TrackSend` and queues the command. Returns its sid, or -2 when it is refused.
  virtual int64_t SendCmd(SendRequest request) = 0;
  // The longest text of a command framed as `request` that every package on its way can carry.
  // Its text is not read.
  size_t LargestCommand(const SendRequest& request) const;
  // Whether every package on the way can carry the command of `request` with a text of
  // `text_size` bytes, a host's or a module's. One that is refused would wait in no queue, and time
  // out as if it might still arrive.
  bool CanCarry(const SendRequest& request, size_t text_size) const;
  // Registers the kinds of command that are tracked, and does nothing for the others. A null
  // `callback` means the default one, except for a module command. Returns 0 or -7.
  int TrackSend(int64_t sid, Cmd cmd, const std::set<std::string>& targets, int timeout_s,
                TaskSendCallback* callback, SendNotify notify);
  // What a send returns whose command could not be queued after `TrackSend` took it: -2, with the
  // tracking undone, since a refused send has no outcome. Should the end of the mode have failed
  // the send meanwhile, that was its one outcome, and it returns its sid.
  int64_t RefuseTracked(int64_t sid, Cmd cmd);

  // Events that move to the "callback" thread, and are dropped while it does not run.

  void OnSendProgress(int64_t sid, const std::map<std::string, int64_t>& progress, int64_t total);
  void OnSendException(int64_t sid, const std::string& uid, int error, const std::string& message);
  // An empty `uid` drops the send unreported.
  void OnSendComplete(int64_t sid, const std::string& uid);
  void OnSendCompleteAll(int64_t sid, const std::set<std::string>& receivers,
                         const std::set<std::string>& failed);
  void SetSendCompleteError(int64_t sid, KelvoError error);
  // Fails every pending receiver of a send.
  void CancelSend(int64_t sid, KelvoError error);
  void OnTurnSuccess(const std::string& turn_id);
  void PostBroadCast(const BroadcastInfo& info);

  // Events that their caller raises on the "callback" thread.

  // Handles the commands that mean the same to a master and a servant: participants joining, moving
  // and leaving, the seed, confirmations, streams and module traffic. The rest go to the modules.
  void HandleCommonCmd(const CmdData& cmd);
  void HandleCmdByModules(const CmdData& cmd) { module_manager_.OnCmdArrive(cmd); }
  // Confirms a relayed command through `confirm`, which tells whether the confirmation was queued,
  // and only then gives it to the application, unless its session id has been delivered lately.
  // A confirmation tells the sender that the host has the command, so once a stop has cleared the
  // listeners, one whose session id the host has not heard lately is neither confirmed nor
  // delivered: its sender sees it fail.
  void ConfirmAndDeliver(const CmdData& cmd, const std::function<bool()>& confirm);
  void OnServantConnected(const std::string& uuid, const std::string& ip, const std::string& info,
                          KelvoConnectionType type, bool self, bool master, int proto_ver,
                          int os_type, int os_version);
  void OnServantConnectionChanged(const std::string& uuid, const std::string& ip,
                                  KelvoConnectionType type);
  void OnServantDisConnected(const std::string& uuid, int reason);
  // The same for every participant known, told to the application at once, and they are all
  // forgotten. For a join that ends before it is established, whose participants the next join may
  // bring back.
  void OnAllServantsDisConnected(int reason);

  // What differs between the two sides.

  // The master's wall clock, or -42 while it is unknown.
  virtual int64_t GetCurrentMilliSeconds() = 0;
  // The master's clock minus the local one, in milliseconds.
  virtual int64_t GetTimeDelta() = 0;
  // The record of the session's master. Returns 0, or -49 while there is none. Never waits for the
  // "callback" thread.
  virtual int GetSelfMasterInfo(KelvoMasterInfo& out) = 0;
  virtual int master_protover() const = 0;
  virtual void OnTurnException(const std::string& turn_id, int error) = 0;
  // The ids under which the master sends its copies of a command to `targets` to their receivers.
  virtual std::set<std::string> PackageReceivers(const std::set<std::string>& targets) const;
  // The largest body of the first package in which a host's command leaves, over the link in use.
  virtual size_t OwnPackageLimit() const;

 protected:
  // On the starting thread, once the "callback" thread runs.
  virtual void OnStart() {}
  // These three run on the "callback" thread.
  virtual void OnStop() {}
  virtual void OnBroadCastReceived(const BroadcastInfo& /*info*/) {}
  // Fills in the adaptor data of a participant whose record has just been added or changed.
  virtual void UpdateServantConnectionExtraInfo(const std::string& uuid) = 0;
  // A receiver's confirmation of one of this side's sends, on the "callback" thread.
  void OnSendConfirmed(int64_t sid, const std::string& sender, int error);

 private:
  // The listeners of this context's side.
  KelvoCallback& application();
  std::vector<KelvoCallback*> application_listeners() const;
  // Raises `OnCmdArrive` at `listeners`, unless the session id has been delivered lately.
  void Deliver(int64_t sid, const std::string& from_uid, const std::string& cmd,
               const std::vector<KelvoCallback*>& listeners);
  // The timer that comes due every `kCheckInterval` and the check that it queues.
  void QueueCheck();
  void CheckPeriodically(std::chrono::milliseconds now);
  void FinishStop();
  void FailSendsAsStopped();
  void OnCmdExArrive(int64_t sid, const std::string& from_uid, size_t len) const;
  // Whether `sid` has reached the application within the window of repeats.
  bool WasDeliveredLately(int64_t sid) const;
  bool IsRepeated(int64_t sid);
  void RecordAdaptorThatReaches(const std::string& uuid, const std::string& ip);
  // Runs `event` on the "callback" thread with the status of `sid`, if it has one.
  void PostToSend(int64_t sid, std::function<void(TaskSendStatus&)> event);

  const KelvoContextType type_;
  const MillisecondClock monotonic_clock_;
  LoggerPtr logger_;
  std::atomic<bool> running_{false};
  // Set before the listeners are cleared, so that whoever finds them gone sees it set.
  std::atomic<bool> listeners_cleared_{false};
  zemba::ThreadSafe<std::string, std::mutex> master_id_;
  zemba::ThreadSafe<std::string, std::mutex> log_path_;
  zemba::ThreadSafe<AdaptorTable, std::mutex> adaptors_;

  ContextConfig config_;
  SessionIdSource session_ids_;
  DuplicateFilter handled_sids_;
  // Whether a check waits in the queue; a stop drains it. Only the "callback" thread touches it.
  bool check_queued_ = false;
  MasterInfoManager master_info_manager_;
  ConnectionInfoManager connection_info_manager_;
  MasterCallbackManager master_callback_;
  ServantCallbackManager servant_callback_;
  TaskManager task_manager_;
  zemba::FixedThreadPoolExecutor callback_thread_{/*verbose=*/true};
  ModulesManager module_manager_;
  DefaultSendCallback default_send_callback_;
};

}  // namespace kelvo::core
