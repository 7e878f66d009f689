// A context without a network, and a listener that writes down what it hears.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <future>
#include <span>
#include <string>
#include <vector>

#include "common/cmd_data.h"
#include "framework/common/internal_context.h"
#include "support/log_file.h"
#include "support/manual_clock.h"
#include "support/waiting.h"

namespace kelvo::test {

using namespace core;
using Lines = std::vector<std::string>;

// Tracks its sends and writes them down instead of sending them.
class TestContext : public KelvoInternalContext {
 public:
  explicit TestContext(const ManualClock& clock, KelvoContextType type = kKelvoContextMaster)
      : KelvoInternalContext(type, {clock.reader(), clock.reader()}) {}
  TestContext(const ManualClock& clock, const LogFile& log) : TestContext(clock) {
    set_logger(log.logger());
  }
  ~TestContext() override { Stop(); }

  // Runs `work` on the "callback" thread, after all that is queued there, and waits for it.
  void Run(const std::function<void()>& work = [] {}) {
    const auto task = std::make_shared<std::packaged_task<void()>>(work);
    const auto done = task->get_future();
    if (callback_thread().Submit([task] { (*task)(); }) > 0) done.wait();
  }

  void Receive(const CmdData& cmd) {
    Run([&] { HandleCommonCmd(cmd); });
  }

  void Receive(Cmd cmd, const std::string& sender, int64_t sid = 0, int error = 0) {
    CmdData command(OpType::kRequest, cmd, sender, "");
    command.body().set_sid(sid);
    command.body().set_error_code(error);
    Receive(command);
  }

  int64_t SendCmd(SendRequest request) override {
    TrackSend(request.sid, request.cmd, request.targets, request.timeout_s, request.callback,
              std::move(request.notify));
    sent.Push(fmt::format("cmd {} modules {}/{} to [{}] \"{}\" timeout {} at once {}",
                          static_cast<int>(request.cmd), request.module_id,
                          request.second_module_id, fmt::join(request.targets, " "), request.data,
                          request.timeout_s, request.at_once));
    return request.sid;
  }

  int64_t GetCurrentMilliSeconds() override { return WallTime().count(); }
  int64_t GetTimeDelta() override { return 0; }
  int GetSelfMasterInfo(KelvoMasterInfo&) override { return kErrorConnectionNotFound; }
  int master_protover() const override { return 0; }
  void OnTurnException(const std::string&, int) override {}
  void UpdateServantConnectionExtraInfo(const std::string&) override {}

  Inbox<std::string> sent;
};

template <typename Interface>
class Listening : public Interface {
 public:
  void OnCmdArrive(int64_t sid, const char* from, const char* cmd, uint32_t len) override {
    Hear(fmt::format("cmd {} {} {}", sid, from, std::string_view(cmd, len)));
  }
  void OnSendProgress(int64_t sid, const char** uids, int64_t* bytes, uint32_t count,
                      int64_t total) override {
    Hear(fmt::format("progress {} [{}] [{}] of {}", sid, fmt::join(std::span(uids, count), " "),
                     fmt::join(std::span(bytes, count), " "), total));
  }
  void OnSendException(int64_t sid, const char* uid, int error, const char*) override {
    Hear(fmt::format("failed {} {} {}", sid, uid, error));
  }
  void OnSendComplete(int64_t sid, const char* uid) override {
    Hear(fmt::format("complete {} {}", sid, uid));
  }
  void OnSendCompleteAll(int64_t sid, const char** all, uint32_t count, const char** failed,
                         uint32_t failed_count) override {
    Hear(fmt::format("end {} [{}] [{}]", sid, fmt::join(std::span(all, count), " "),
                     fmt::join(std::span(failed, failed_count), " ")));
  }
  void OnServantConnected(const char* uuid, const char* info, KelvoConnectionType, bool,
                          bool) override {
    Hear(fmt::format("joined {} {}", uuid, info));
  }
  void OnServantConnUpdated(const char* uuid, KelvoConnectionType type) override {
    Hear(fmt::format("moved {} {}", uuid, static_cast<int>(type)));
  }
  void OnServantDisconnected(const char* uuid, int reason) override {
    Hear(fmt::format("left {} {}", uuid, reason));
  }
  void OnTokenInvalid(const char* reason) override { Hear(fmt::format("token {}", reason)); }

  Inbox<std::string> heard;
  // Runs inside each event.
  std::function<void(const std::string&)> react = [](const std::string&) {};

 protected:
  void Hear(const std::string& line) {
    heard.Push(line);
    react(line);
  }
};

using MasterListener = Listening<KelvoMasterCallback>;

}  // namespace kelvo::test
