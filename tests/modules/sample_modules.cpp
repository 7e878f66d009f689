#include "modules/sample_modules.h"

#include <fmt/ranges.h>

#include <string_view>
#include <utility>

#include "kelvo/api_ex.h"
#include "kelvo/callbacks.h"
#include "kelvo/config_manager.h"

namespace kelvo::test {
namespace {

ModuleObserver observe;

class PlainModule : public core::AbstractModule {
 public:
  explicit PlainModule(std::string name) : name_(std::move(name)) {}
  ~PlainModule() override { Report("destroyed"); }

  int Init() override {
    Report("init");
    return 0;
  }
  void Stop() override { Report("stop"); }

  void OnCmdArrive(uint8_t op, uint16_t cmd, int64_t sid, const char* sender, const char* data,
                   size_t len, int error, const char* error_msg) override {
    Report("cmd", op, cmd, sid, sender, std::string_view(data, len), error, error_msg);
  }
  void OnModuleCmdArrive(int64_t sid, const char* sender, int id, int second_id, const char* data,
                         size_t len) override {
    Report("module cmd", sid, sender, id, second_id, std::string_view(data, len));
  }
  void OnModuleStreamArrive(int64_t sid, const char* sender, int id, int second_id,
                            const char* data, size_t len) override {
    Report("stream", sid, sender, id, second_id, std::string_view(data, len));
  }
  void OnSendProgress(int64_t sid, const std::map<std::string, int64_t>& progress,
                      int64_t total) override {
    Report("progress", sid, progress, total);
  }
  void OnSendException(int64_t sid, const char* receiver, int error, const char* text) override {
    Report("failed", sid, receiver, error, text);
  }
  void OnSendComplete(int64_t sid, const char* receiver) override {
    Report("complete", sid, receiver);
  }
  void OnSendCompleteAll(int64_t sid, const std::set<std::string>& receivers,
                         const std::set<std::string>& failed) override {
    Report("end", sid, receivers, failed);
  }
  void OnServantConnected(const char* uuid, const char* info, KelvoConnectionType type, bool self,
                          bool master) override {
    Report("joined", uuid, info, +type, self, master);
  }
  void OnServantConnUpdated(const char* uuid, KelvoConnectionType type) override {
    Report("moved", uuid, +type);
  }
  void OnServantDisconnected(const char* uuid, int reason) override {
    Report("left", uuid, reason);
  }
  void OnServantNetworkStatus(const std::map<std::string, KelvoNetworkStatus>& statuses) override {
    for (const auto& [uuid, status] : statuses) Report("status", uuid, +status);
  }
  void OnConnectionAvailable(KelvoConnectionType type) override { Report("available", +type); }
  void OnConnectionFailed(int reason) override { Report("unreachable", reason); }
  void OnConnectionUpdated(KelvoConnectionType type) override { Report("updated", +type); }
  void OnConnectionClosed(int reason) override { Report("closed", reason); }
  void OnNetworkStatus(KelvoNetworkStatus status) override { Report("network", +status); }

 private:
  template <typename... Args>
  void Report(std::string call, const Args&... args) {
    ((call += fmt::format(" {}", args)), ...);
    if (context() != nullptr) observe(name_, *context(), call);
  }

  const std::string name_;
};

class VersatileModule : public remotescreen::KelvoRemoteScreenApi,
                        public remotecontrol::KelvoRemoteControlApi,
                        public screencast::KelvoScreencastApi,
                        public timesync::KelvoTimeSyncApi,
                        public airplay::KelvoAirplayApi,
                        public miracast::KelvoMiracastApi,
                        public googlecast::KelvoGooglecastApi,
                        public multidispatch::KelvoMultidispatchApi,
                        public PlainModule {
 public:
  using PlainModule::PlainModule;

  int StartCasting(const char*, void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                   int32_t) override {
    return 0;
  }
  int StopCasting(const char*) override { return 0; }
  void SetCallback(remotescreen::KelvoRemoteScreenCallback*) override {}
  int SetMute(const char*, bool) override { return 0; }
};

}  // namespace

void InstallSampleModules(ModuleObserver observer) {
  observe = std::move(observer);
  core::ModCreations& factories = core::ModCreationsSingleton::instance();
  factories = {};
  if (!observe) return;
  factories.screencast = [] { return NewVersatileModule("screencast"); };
  factories.remote_screen = [] { return NewVersatileModule("screen"); };
  factories.remote_control = [] { return NewVersatileModule("control"); };
  factories.airplay = [] { return NewVersatileModule("airplay"); };
}

core::AbstractModule* NewVersatileModule(const char* name) { return new VersatileModule(name); }
core::AbstractModule* NewPlainModule(const char* name) { return new PlainModule(name); }

std::string UseServices(core::ModuleContext& context) {
  KELVO_LOG(context.logger(), zemba::kLogInfo, "from a module in {}", context.process_path_utf8());
  context.config()->GetConfigWithLock()->mutable_wan_config()->set_wan_id("set by a module");
  context.config()->Unlock();
  const core::Config config = context.config()->Snapshot();
  return fmt::format("port {} congested {} queued {}", config.lan_config().broadcast_port(),
                     context.GetGlobalState()->is_heavy_congestion(),
                     context.module_executor()->Submit([] {}) > 0);
}

}  // namespace kelvo::test
