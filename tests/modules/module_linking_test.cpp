// The host, its modules and the shared library are three binaries here, as they are in a product.
#include <gmock/gmock.h>

#include "modules/sample_modules.h"
#include "support/node.h"

namespace kelvo::test {
namespace {

using testing::ElementsAre;

TEST(ModuleLinking, ModulesOfAnotherBinaryServeARunningMaster) {
  Inbox<std::string> calls;
  core::ModuleContext* door = nullptr;
  InstallSampleModules([&](const std::string& name, core::ModuleContext& context, auto& call) {
    if (name == "time" && call == "init") door = &context;
    // The master's news about itself comes at no fixed point.
    if (!call.starts_with("joined") && !call.starts_with("cmd")) calls.Push(name + " " + call);
  });
  Lan lan;
  MasterNode master(lan.AddHost("10.0.0.1/24"));
  core::KelvoApi& api = master.api();
  core::AbstractModule* const time = NewVersatileModule("time");
  ASSERT_EQ(api.implement()->LoadModule(kKelvoModuleTimeSync, time), 0);
  EXPECT_THAT(calls.TakeAll(),
              ElementsAre("screen init", "control init", "airplay init", "time init"));
  EXPECT_NE(api.GetRemoteScreenModule(), nullptr);
  EXPECT_EQ(dynamic_cast<core::AbstractModule*>(api.GetTimeSyncModule()), time);

  EXPECT_EQ(UseServices(*door), "port 21000 congested false queued true");
  KelvoString<255> wan_id;
  api.GetApiEx()->GetWanId(wan_id);
  EXPECT_EQ(wan_id.view(), "set by a module");

  const std::string id = api.GetMasterUUID();
  const char* target = id.c_str();
  Inbox<int> outcomes;
  door->SendModuleCmd(5, kKelvoModuleAirplay, 0, &target, 1, "hi", 2, /*timeout_s=*/60,
                      [&](const char*, KelvoError error) { outcomes.Push(error); });
  EXPECT_EQ(outcomes.Take(), 0);
  EXPECT_EQ(calls.Take(), "airplay module cmd 5 " + id + " 8 0 hi");

  api.Stop();
  EXPECT_THAT(calls.TakeAll(), ElementsAre("screen stop", "control stop", "time stop",
                                           "airplay stop", "screen destroyed", "control destroyed",
                                           "time destroyed", "airplay destroyed"));
  InstallSampleModules(nullptr);
}

}  // namespace
}  // namespace kelvo::test
