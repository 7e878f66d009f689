#include <gmock/gmock.h>

#include <thread>

#include "framework/common/test_context.h"
#include "modules/sample_modules.h"
#include "support/resources.h"

namespace kelvo::test {
namespace {

class Modules : public testing::Test {
 protected:
  struct Call {
    std::string module;
    std::string text;
    bool on_own_executor;
    std::thread::id thread;
  };

  Modules() {
    InstallSampleModules([this](auto& name, ModuleContext& context, auto& text) {
      calls_.Push(
          {name, text, context.module_executor()->IsExecutorThread(), std::this_thread::get_id()});
      react_(name + " " + text, context);
    });
  }

  ~Modules() override {
    context_.Stop();
    InstallSampleModules(nullptr);
  }

  Lines Calls() {
    Lines lines;
    for (const Call& call : calls_.TakeAll()) lines.push_back(call.module + " " + call.text);
    return lines;
  }

  // Stops the context and gives what each module heard between its `Init` and its `Stop`.
  std::map<std::string, Lines> EventsUntilStop() {
    context_.Stop();
    std::map<std::string, Lines> events;
    std::map<std::thread::id, std::string> owners;
    for (const Call& call : calls_.TakeAll()) {
      if (call.text == "init" || call.text == "destroyed") continue;
      EXPECT_TRUE(call.on_own_executor) << call.text;
      EXPECT_EQ(owners.emplace(call.thread, call.module).first->second, call.module);
      if (call.text != "stop") events[call.module].push_back(call.text);
    }
    return events;
  }

  // Starts the context and returns the door of the AirPlay module.
  ModuleContext& StartAndGetDoor() {
    react_ = [this](const std::string& call, ModuleContext& context) {
      if (call == "airplay init") door_ = &context;
    };
    context_.Start();
    return *door_;
  }

  void ReceiveTraffic(OpType op, Cmd cmd, int module_id, const std::string& data) {
    CmdData command(op, cmd, "peer", data);
    command.body().set_sid(7);
    command.body().set_first_module_id(module_id);
    command.body().set_second_module_id(3);
    context_.Receive(command);
  }

  std::function<void(const std::string&, ModuleContext&)> react_ = [](auto&, auto&) {};
  ModuleContext* door_ = nullptr;
  Inbox<Call> calls_;
  ManualClock clock_;
  LogFile log_;
  MasterListener listener_;
  TestContext context_{clock_, log_};
  ModulesManager& modules_ = context_.module_manager();
};

TEST_F(Modules, EachStartMakesThemAndAllStopBeforeAnyIsDestroyed) {
  context_.Start();
  EXPECT_EQ(modules_.LoadModule(kKelvoModuleTimeSync, NewVersatileModule("time")), 0);
  EXPECT_EQ(modules_.LoadModule(kKelvoModuleScreencast, nullptr), 0);
  EXPECT_EQ(Calls(),
            (Lines{"screen init", "control init", "airplay init", "time init", "screencast init"}));

  const size_t threads = ThreadCount();
  context_.Stop();
  EXPECT_EQ(Calls(), (Lines{"screencast stop", "screen stop", "control stop", "time stop",
                            "airplay stop", "screencast destroyed", "screen destroyed",
                            "control destroyed", "time destroyed", "airplay destroyed"}));
  EXPECT_EQ(modules_.GetRemoteScreenModule(), nullptr);
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threads - 6; }));

  context_.AddConfig(R"({"remote_control_config":{"disable_remote_control":true}})");
  context_.Start();
  EXPECT_EQ(Calls(), (Lines{"screen init", "airplay init"}));
}

TEST_F(Modules, AFactoryThatGaveNothingIsAskedAgainOnceTheSessionRuns) {
  static std::atomic<int> asked;
  asked = 0;
  ModCreationsSingleton::instance().airplay = []() -> AbstractModule* {
    return ++asked == 1 ? nullptr : NewVersatileModule("late");
  };
  const char* receivers[] = {"a"};
  std::vector<int> tracked;
  react_ = [&](const std::string& call, ModuleContext& context) {
    if (call.ends_with(" init")) tracked.push_back(context.AddSendCallback(1, receivers, 1, 10));
  };
  context_.Start();
  EXPECT_EQ(Calls(), (Lines{"screen init", "control init", "late init"}));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(tracked, (std::vector<int>{kErrorNotStarted, kErrorNotStarted, 0}));
  EXPECT_NE(modules_.GetAirplayModule(), nullptr);
}

TEST_F(Modules, GettersFindTheInterfaceOfAHandedOverModule) {
  ModCreationsSingleton::instance() = {};
  context_.Start();
  const auto check = [&](KelvoModuleID id, auto getter) {
    AbstractModule* module = NewVersatileModule("any");
    EXPECT_EQ((modules_.*getter)(), nullptr) << id;
    EXPECT_EQ(modules_.LoadModule(id, module), 0) << id;
    EXPECT_EQ(dynamic_cast<AbstractModule*>((modules_.*getter)()), module) << id;
  };
  check(kKelvoModuleScreencast, &ModulesManager::GetScreencastModule);
  check(kKelvoModuleRemoteScreen, &ModulesManager::GetRemoteScreenModule);
  check(kKelvoModuleRemoteControl, &ModulesManager::GetRemoteControlModule);
  check(kKelvoModuleTimeSync, &ModulesManager::GetTimeSyncModule);
  check(kKelvoModuleAirplay, &ModulesManager::GetAirplayModule);
  check(kKelvoModuleMiracast, &ModulesManager::GetMiracastModule);
  check(kKelvoModuleGooglecast, &ModulesManager::GetGooglecastModule);
}

TEST_F(Modules, ARefusedModuleStaysTheHosts) {
  context_.Start();
  const std::unique_ptr<AbstractModule> refused(NewVersatileModule("refused"));
  EXPECT_EQ(modules_.LoadModule(kKelvoModuleMultidispatch, refused.get()), -1);
  EXPECT_EQ(modules_.LoadModule(kKelvoModuleScreencastAlias, refused.get()), -1);
  EXPECT_EQ(modules_.LoadModule(kKelvoModuleRemoteScreen, refused.get()), -5);
  EXPECT_EQ(modules_.LoadModule(kKelvoModuleRemoteScreen, nullptr), -5);
  EXPECT_EQ(modules_.LoadModule(kKelvoModuleTimeSync, nullptr), -50);

  AbstractModule* plain = NewPlainModule("plain");
  EXPECT_EQ(modules_.LoadModule(kKelvoModuleTimeSync, plain), 0);
  EXPECT_EQ(modules_.LoadModule(kKelvoModuleTimeSync, plain), 0);
  EXPECT_EQ(modules_.GetTimeSyncModule(), nullptr);
  EXPECT_EQ(Calls(), (Lines{"screen init", "control init", "airplay init", "plain init"}));
  context_.Stop();
  EXPECT_EQ(modules_.LoadModule(kKelvoModuleTimeSync, refused.get()), kErrorNotStarted);
}

TEST_F(Modules, EachGetsEveryEventInOrderOnItsOwnThread) {
  context_.Start();
  context_.Run([&] {
    context_.OnServantConnected("a", "10.0.0.2", "info", kKelvoConnectionTurn, false, true, 0, 0,
                                0);
    context_.OnServantConnectionChanged("a", "", kKelvoConnectionDirect);
    modules_.OnServantNetworkStatus({{"a", kKelvoNetworkCongested}});
    context_.OnServantDisConnected("a", kErrorHeartbeatTimeout);
    modules_.OnConnectionFailed(kErrorNotEstablished);
    modules_.OnConnectionAvailable(kKelvoConnectionTurn);
    modules_.OnConnectionChanged(kKelvoConnectionDirect);
    modules_.OnNetworkStatus(kKelvoNetworkUnresponsive);
    modules_.OnConnectionClosed(kErrorStopped);
  });
  const std::string binary("x\0y", 3);
  ReceiveTraffic(OpType::kRequest, Cmd{120}, 0, binary);
  ReceiveTraffic(OpType::kResponse, Cmd::kCmdV2Arrive, 0, "answer");

  const Lines expected{"joined a info 2 false true",
                       "moved a 1",
                       "status a 1",
                       "left a -51",
                       "unreachable -45",
                       "available 2",
                       "updated 1",
                       "network 2",
                       "closed -48",
                       "cmd 1 120 7 peer " + binary + " 0 ",
                       "cmd 2 41 7 peer answer 0 "};
  EXPECT_EQ(EventsUntilStop(),
            (std::map<std::string, Lines>{
                {"screen", expected}, {"control", expected}, {"airplay", expected}}));
}

TEST_F(Modules, ModuleTrafficReachesOnlyItsAddressee) {
  context_.Start();
  modules_.LoadModule(kKelvoModuleScreencast, nullptr);
  ReceiveTraffic(OpType::kRequest, Cmd::kCmdV2Arrive, 1, "a");
  ReceiveTraffic(OpType::kRequest, Cmd::kStreamArrive, 2, "b");
  ReceiveTraffic(OpType::kRequest, Cmd::kStreamArrive, 8, "c");
  ReceiveTraffic(OpType::kRequest, Cmd::kCmdV2Arrive, 9, "nobody's");
  ReceiveTraffic(OpType::kRequest, Cmd::kStreamExArrive, 8, "only logged");
  EXPECT_EQ(EventsUntilStop(),
            (std::map<std::string, Lines>{
                {"screencast", {"module cmd 7 peer 1 3 a", "stream 7 peer 2 3 b"}},
                {"airplay", {"stream 7 peer 8 3 c"}}}));
}

TEST_F(Modules, MayCallBackFromInitAndFromStop) {
  const char* receivers[] = {"a"};
  react_ = [&](const std::string& call, ModuleContext& context) {
    if (call == "control init") {
      EXPECT_NE(modules_.GetRemoteScreenModule(), nullptr);
      EXPECT_EQ(modules_.LoadModule(kKelvoModuleScreencast, nullptr), 0);
      EXPECT_EQ(context.AddSendCallback(1, receivers, 1, 10), kErrorNotStarted);
      EXPECT_EQ(UseServices(context), "port 21000 congested false queued true");
    }
    if (call == "control stop") {
      EXPECT_EQ(modules_.GetRemoteScreenModule(), nullptr);
      EXPECT_EQ(modules_.LoadModule(kKelvoModuleScreencast, nullptr), kErrorNotStarted);
    }
  };
  context_.Start();
  context_.Stop();
  EXPECT_THAT(Calls(), testing::IsSupersetOf({"screencast init", "control stop"}));
  EXPECT_EQ(context_.wan_id(), "set by a module");
  EXPECT_THAT(log_.Read(), testing::HasSubstr("from a module in ./"));
}

TEST_F(Modules, EventsDuringInitWaitForIt) {
  std::atomic<bool> initialised = false;
  react_ = [&](const std::string& call, ModuleContext& context) {
    if (call == "time left a -4") {
      EXPECT_TRUE(initialised);
    }
    if (call != "time init") return;
    context_.Receive(Cmd::kStudentDisconnected, "a");
    // The module's executor already works, and would have run the event by now.
    Inbox<bool> ran;
    context.module_executor()->Submit([&] { ran.Push(true); });
    initialised = ran.Take().has_value();
  };
  context_.Start();
  modules_.LoadModule(kKelvoModuleTimeSync, NewPlainModule("time"));
  EXPECT_EQ(EventsUntilStop()["time"], Lines{"left a -4"});
}

TEST_F(Modules, OneThatAStopOvertakesIsStillStoppedAndDestroyed) {
  ModCreationsSingleton::instance() = {};
  react_ = [&](const std::string& call, ModuleContext&) {
    if (call == "time init") std::thread([&] { context_.Stop(); }).join();
  };
  context_.Start();
  modules_.LoadModule(kKelvoModuleTimeSync, NewVersatileModule("time"));
  EXPECT_EQ(Calls(), (Lines{"time init", "time stop", "time destroyed"}));
  EXPECT_EQ(modules_.GetTimeSyncModule(), nullptr);
}

TEST_F(Modules, SendThroughTheContext) {
  ModuleContext& door = StartAndGetDoor();
  const char* targets[] = {"b", "a", "b"};
  Lines outcomes;
  door.SendModuleCmd(5, 8, 3, targets, 3, "cmd!", 3, 10, [&](const char* uid, int error) {
    outcomes.push_back(fmt::format("{} {}", uid, error));
  });
  const int64_t stream_sid = door.SendModuleStream(8, 0, targets, 1, "s", 1, true);
  EXPECT_NE(door.SendModuleStream(8, 0, targets, 1, nullptr, 0, false), stream_sid);
  EXPECT_EQ(door.SendCmd(6, 120, OpType::kRequest, nullptr, 0, "own", 3, nullptr), 6);
  EXPECT_EQ(context_.sent.TakeAll(),
            (Lines{R"(cmd 40 modules 8/3 to [a b] "cmd" timeout 10 at once false)",
                   R"(cmd 38 modules 8/0 to [b] "s" timeout -1 at once true)",
                   R"(cmd 38 modules 8/0 to [b] "" timeout -1 at once false)",
                   R"(cmd 120 modules 0/0 to [] "own" timeout -1 at once false)"}));

  context_.Receive(Cmd::kCmdV2Confirm, "b", 5);
  EXPECT_THAT(EventsUntilStop(), testing::IsEmpty());
  EXPECT_EQ(outcomes, (Lines{"b 0", "a -48"}));
}

TEST_F(Modules, ReportTheirOwnTransfersToEveryone) {
  context_.master_callback().add_master_callback(&listener_);
  ModuleContext& door = StartAndGetDoor();
  const char* receivers[] = {"b", "a", "b"};
  int64_t bytes[] = {1, 2, 3};
  EXPECT_EQ(door.AddSendCallbackReceiver(5, "c"), kErrorInvalidSessionId);
  EXPECT_EQ(door.AddSendCallback(5, receivers, 3, -1), 0);
  EXPECT_EQ(door.AddSendCallbackReceiver(5, "c"), 0);
  door.CallOnSendProgress(5, receivers, bytes, 3, 9);
  door.CallOnSendComplete(5, "c");
  door.CallOnSendException(5, "a", kErrorFailed, "full");
  door.CallOnSendCompleteAll(5, receivers, 2, receivers + 1, 1);
  door.CallOnSendProgress(5, receivers, bytes, 3, 9);

  EXPECT_EQ(EventsUntilStop()["screen"],
            (Lines{R"(progress 5 {"a": 2, "b": 3} 9)", "complete 5 c", "failed 5 a -1 full",
                   R"(end 5 {"a", "b"} {"a"})"}));
  EXPECT_EQ(listener_.heard.TakeAll(), (Lines{"progress 5 [a b] [2 3] of 9", "complete 5 c",
                                              "failed 5 a -1", "end 5 [a b] [a]"}));
}

}  // namespace
}  // namespace kelvo::test
