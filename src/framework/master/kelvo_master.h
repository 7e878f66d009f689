#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/master/kelvo_master_context.h"
#include "kelvo/zemba/executor.h"

namespace kelvo::core {

class IoPollerThreadInterface;
class KelvoMasterInstance;
class LanDiscovery;
class NetAdaptorManager;

// The engine of master mode. Its run loop, on the "kelvomaster" thread, keeps one listener on each
// of the host's network adaptors and announces them on the LAN. It can be started again after a
// stop.
//
// The owner serialises `set_logger`, `Start` and `Stop`; any thread may call the rest. The
// instances, the adaptor manager and the discovery belong to the "kelvomaster" thread while that
// runs.
class KelvoMaster {
 public:
  // From the end of one pass of the run loop to the start of the next.
  static constexpr std::chrono::seconds kRunInterval{2};

  KelvoMaster();
  ~KelvoMaster();

  // Only while stopped.
  void set_logger(const LoggerPtr& logger) { context_.set_logger(logger); }
  const LoggerPtr& logger() const { return context_.logger(); }
  KelvoMasterContext& context() { return context_; }

  // Returns 0, or -5 when it runs already or a part of it cannot start. On return the master can
  // send; its listeners open a moment later.
  int Start();
  // Closes every connection and joins every thread, so never from a callback or a module. Always
  // 0, also when it was not running.
  int Stop();

  // Suspends the session, but not the engine's own threads. Always 0.
  int DeActive();
  // Resumes under `master_id`, or under a new id when that is empty. Always 0.
  int ReActive(const char* master_id);

  // The texts hold until the next stop; given while stopped, they wait for the start. Always 0.
  int SetMasterInfo(const char* master_code, const char* master_info);
  // The port names the session, so a running master closes every connection. Always 0.
  int SetLanBroadcastPort(uint16_t port);
  // Lets `data` ride in every announcement. Returns 0, or -2 while stopped.
  int SetBroadCastData(const char* data);

  int64_t CreateSessionID() { return context_.CreateSessionID(); }
  int64_t GetCurrentTimeStamp() { return context_.GetCurrentMilliSeconds(); }
  KelvoMasterInfo GetSelfMasterInfo() { return context_.GetSelfMasterInfo(); }
  int GetConnectionInfo(const char* uid, KelvoConnectionInfo& out) const {
    return context_.GetConnectionInfo(uid, out);
  }
  // These copy at most `capacity` records and return their number.
  int GetConnectionInfos(KelvoConnectionInfo* out, uint32_t capacity) const {
    return context_.GetConnectionInfos(out, capacity);
  }
  int GetAvailableMasterInfos(KelvoMasterInfo* out, uint32_t capacity) const {
    return context_.GetAvailableMasterInfos(out, capacity);
  }

 private:
  std::unique_ptr<LanDiscovery> MakeDiscovery();
  void ApplyCachedMasterInfo();
  bool StartSession();
  void StopSession();

  // These run on the "kelvomaster" thread.
  void StartRunLoop();
  void RunOnce();
  void Announce();
  void FollowAdaptor(const NetAdaptor& adaptor);
  void MasterInstanceActive(KelvoMasterInstance& instance);
  void MasterInstanceDeactive(KelvoMasterInstance& instance);

  KelvoMasterContext context_;
  const std::unique_ptr<NetAdaptorManager> adaptor_manager_;
  const std::shared_ptr<IoPollerThreadInterface> poller_;
  const std::unique_ptr<LanDiscovery> discovery_;
  // By adaptor uuid.
  std::map<std::string, std::unique_ptr<KelvoMasterInstance>> instances_;

  // Guards the texts of the last `SetMasterInfo`, which a start or a resumption applies.
  std::mutex cache_mutex_;
  std::string cached_code_;
  std::string cached_info_;

  zemba::FixedThreadPoolExecutor executor_{/*verbose=*/true};
};

}  // namespace kelvo::core
