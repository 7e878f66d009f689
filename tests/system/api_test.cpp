/*
 * Checks the public surface through both its faces, the C functions and the methods of `KelvoApi`,
 * mostly by return codes. Up to the fixture, the tests need no network: each builds its own
 * handle, or takes one by name, and looks at modes, configuration, address decoding and the
 * logger. The tests on the fixture run a real master on a `Lan` and join it through the C calls,
 * whose outcome comes back by callback into one static inbox. Logger tests stop the logger before
 * they read its file.
 */
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "kelvo/c_api.h"
#include "support/resources.h"
#include "support/scratch_dir.h"
#include "system/room.h"

namespace kelvo::test {
namespace {

using core::KelvoApi;
using testing::ElementsAre;
using testing::HasSubstr;

TEST(ApiTest, EachCallGivesItsCodeWhileNoModeRuns) {
  KelvoApi api;
  KelvoMasterInfo master;
  KelvoConnectionInfo participant;

  EXPECT_EQ(KelvoCoreStop(&api), kErrorInvalidState);
  EXPECT_EQ(KelvoCoreStopLogger(&api), kErrorInvalidState);
  // Session id 0 is turned down for itself; with id 5 the call gets further and fails for want of
  // a mode.
  EXPECT_EQ(KelvoCoreSendCmd(&api, 0, "a", "text", 1), kErrorInvalidSessionId);
  EXPECT_EQ(KelvoCoreSendCmd(&api, 5, "a", "text", 1), kErrorUnsupported);
  EXPECT_LT(KelvoCoreCreateSessionId(&api), 0);
  EXPECT_EQ(api.GetCurrentMilliSeconds(), kErrorNoMasterClock);
  EXPECT_STREQ(KelvoCoreGetMasterUUID(&api), "");
  EXPECT_STREQ(KelvoCoreGetAllMasterInfos(&api), "[]");
  EXPECT_EQ(api.GetApiEx(), nullptr);
  EXPECT_EQ(KelvoCoreGetRemoteScreenMod(&api), nullptr);
  EXPECT_FALSE(KelvoHasTopNotchDesign());

  // The calls run while this table is built, in the order written, so all are over before the loop
  // compares. A failure shows the expected code and the list of results, so the culprit is found
  // by its position.
  const std::pair<int, std::vector<int>> codes[] = {
      {kErrorNotStarted,
       {KelvoCoreKickServant(&api, "a", -1), KelvoCoreServantConnect(&api, kSilentAddress, ""),
        KelvoCoreServantEnableAutoConnect(&api, kKelvoMasterLan), KelvoCoreServantClose(&api),
        api.implement()->LoadModule(kKelvoModuleTimeSync, nullptr)}},
      {kErrorUnsupported,
       {api.GetSelfMasterInfo(master), api.GetAvailableMasterInfos(&master, 1),
        api.GetConnectionInfo("a", participant), api.GetConnectionInfos(&participant, 1),
        api.GetSelfConnectionInfo(participant), api.GetMasterConnectionInfo(participant)}},
      {kErrorFailed,
       {KelvoCoreSimpleStartCasting(&api, "a"), KelvoCoreStopCasting(&api, "a"),
        KelvoCoreSetMute(&api, "a", true)}},
      {kErrorNone,
       {KelvoCoreAddConfig(&api, nullptr), KelvoCoreSetMasterInfo(&api, nullptr, nullptr),
        KelvoCoreSetLanBroadcastPort(&api, 1), KelvoCoreSetRegion(&api, kKelvoRegion9),
        KelvoCoreSetWanId(&api, nullptr), KelvoCoreSetLogLevel(&api, kKelvoLogError),
        KelvoCoreGetChannelAbility(&api, "a"), KelvoCoreCheckMDNSService(&api, "a")}}};
  for (const auto& [code, results] : codes) EXPECT_THAT(results, testing::Each(code));
}

TEST(ApiTest, StartingOneModeEndsTheOther) {
  KelvoApi api;
  ASSERT_EQ(api.StartServant(), 0);
  EXPECT_EQ(api.KickServant("a", -1), kErrorNotStarted);
  ASSERT_EQ(api.StartMaster(), 0);
  EXPECT_EQ(api.ServantClose(), kErrorNotStarted);
  // Nobody called "a" has joined, so the 0 says that a master runs, not that someone was kicked.
  EXPECT_EQ(api.KickServant("a", -1), 0);
  EXPECT_GT(api.CreateSessionID(), 0);
  // Either stop call ends whichever mode runs: this one ends the master, which leaves `StopMaster`
  // nothing to stop.
  EXPECT_EQ(api.StopServant(), 0);
  EXPECT_EQ(api.StopMaster(), kErrorInvalidState);
}

TEST(ApiTest, EachNameHasItsOwnHandleUntilThatIsDestroyed) {
  KelvoApi* const unnamed = KelvoCoreGetInstance();
  EXPECT_EQ(KelvoApi::GetInstance(nullptr), unnamed);
  EXPECT_NE(KelvoApi::GetInstance(""), unnamed);

  ASSERT_EQ(KelvoApi::GetInstance("")->StartServant(), 0);
  KelvoCoreDestroyInstance();
  // `GetApiEx` is null while no mode runs, so a result here shows that destroying the unnamed
  // handle left the named one running.
  EXPECT_NE(KelvoApi::GetInstance("")->GetApiEx(), nullptr);
  KelvoApi::DestroyInstance("");
  // Asking for a destroyed name makes a fresh handle, without the servant started above. That one
  // has to be destroyed in turn.
  EXPECT_EQ(KelvoApi::GetInstance("")->GetApiEx(), nullptr);
  KelvoApi::DestroyInstance("");
}

// Under a sanitizer every byte that the parser reads costs some forty times as much, which would
// take this test close to its time limit. Forty texts kept whole, a copy for each mode, would still
// hold more than the bound, so they show the fault as well as three hundred do.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kConfigurationTexts = 40;
#else
constexpr int kConfigurationTexts = 300;
#endif

// What a host hands in is kept for what it amounts to, and not for what it was.
TEST(ApiTest, ConfigurationTextsCostNoMoreThanTheValuesThatStand) {
  constexpr int kTexts = kConfigurationTexts;
  constexpr size_t kTextSize = 1 << 20;
  KelvoApi api;
  // Taken after `api` is built, so that only what the texts leave behind counts. Each `text` is
  // freed at the end of its round.
  const size_t heap_before = AllocatedBytes();
  for (int i = 0; i < kTexts; ++i) {
    std::string text = R"({"lan_config":{"teacher_id":")" + std::string(kTextSize, 'a' + i % 26);
    // A third of them end too soon.
    if (i % 3 != 2) text += R"("}})";
    api.AddConfig(text.c_str());
  }
  const size_t heap_after = AllocatedBytes();
  // The sizes are unsigned: a heap that shrank would otherwise wrap round to a huge growth.
  const size_t growth = heap_after > heap_before ? heap_after - heap_before : 0;
  // Times the start alone, where texts put aside for later parsing would show their cost: 300 of
  // them make 300 MiB.
  const Stopwatch watch;
  ASSERT_EQ(api.StartServant(), 0);
  const Duration start = watch.elapsed();

  EXPECT_LT(growth, 50u << 20);
  EXPECT_LT(start, 500ms);
  RecordProperty("heap_growth_bytes", std::to_string(growth));
  RecordProperty("start_ms", std::to_string(start.count()));
}

TEST(ApiTest, DecodesAsManyAddressesAsFitAndCountsThemAll) {
  KelvoApi api;
  KelvoString<32> ips[2];
  int ports[2] = {};
  int channels[2] = {};
  EXPECT_EQ(api.DecodeMasterAddr("0:10.0.0.1:1:0:", ips, ports, channels, 2), 0);
  EXPECT_EQ(api.DecodeMasterAddr("0|0:10.0.0.1:1:0:,junk,1:10.0.0.2:2:0:,0:10.0.0.3:3:0:", ips,
                                 ports, channels, 2),
            3);
  EXPECT_EQ(ips[1].view(), "10.0.0.2");
  EXPECT_THAT(ports, testing::ElementsAre(1, 2));
  EXPECT_THAT(channels, testing::ElementsAre(0, 1));
}

TEST(ApiTest, LoggerKeepsItsFirstSettingsAndShowsOnlyShortCommands) {
  const ScratchDir dir;
  KelvoApi api;
  EXPECT_EQ(api.StartLogger(kKelvoLogInfo, (dir / "first").c_str()), 0);
  EXPECT_EQ(api.StartLogger(kKelvoLogError, (dir / "second").c_str()), kErrorInvalidState);
  // Logged after the refused second start, so its presence shows that the first level still holds.
  // The braces must come out as they are, not be taken for a format's placeholder.
  KelvoLogInfo("from the host {}");
  const std::string text(600, 'x');
  // Both sides of the limit: 511 bytes are logged in full, 512 only as a length. The text runs on
  // to 600, so the line break expected right after the 511th byte shows that the given length is
  // respected.
  api.SendCmd(1, nullptr, 0, text.data(), 511, 1);
  api.SendCmd(2, nullptr, 0, text.data(), 512, 1);
  EXPECT_EQ(api.StopLogger(), 0);

  const std::string log = dir.Read("first/kelvo_core.log");
  EXPECT_THAT(log, HasSubstr("StartLogger Duplicated"));
  EXPECT_THAT(log, HasSubstr("from the host {}"));
  EXPECT_THAT(log, HasSubstr("session_id = 1, cmd = " + text.substr(0, 511) + "\n"));
  EXPECT_THAT(log, HasSubstr("session_id = 2, cmd_len = 512\n"));
  EXPECT_EQ(dir.Read("second/kelvo_core.log"), "");
}

TEST(ApiTest, LogFolderNeedNotBeUtf8) {
  const ScratchDir dir;
  KelvoApi api;
  // In UTF-8 the byte 0xE9 must be followed by two continuation bytes; here the name ends.
  EXPECT_EQ(api.StartLogger(kKelvoLogInfo, (dir / "caf\xe9").c_str()), 0);
  EXPECT_EQ(api.StopLogger(), 0);
  EXPECT_THAT(dir.Read("caf\xe9/kelvo_core.log"), HasSubstr("StartLogger"));
}

// A missing file is an ordinary case, and a refused text the host's mistake: each gets one line,
// though both modes hear of every text.
TEST(ApiTest, LogsAMissingConfigurationFileAndEachRefusedTextOnce) {
  const ScratchDir dir;
  const std::string file = dir / "absent.json";
  const char* const before = std::getenv("KELVO_CONFIG_FILE");
  // Copied at once, since `setenv` may invalidate the pointer that `getenv` gave.
  const std::string restored = before != nullptr ? before : "";
  setenv("KELVO_CONFIG_FILE", file.c_str(), 1);
  KelvoApi api;
  ASSERT_EQ(api.StartLogger(kKelvoLogAll, dir.path().c_str()), 0);
  api.AddConfig(R"({"lan_config": {"teacher_port": "queued"}})");
  ASSERT_EQ(api.StartServant(), 0);
  api.AddConfig(R"({"lan_config": {"unknown_while_running": 1}})");
  EXPECT_EQ(api.StopServant(), 0);
  EXPECT_EQ(api.StopLogger(), 0);
  setenv("KELVO_CONFIG_FILE", restored.c_str(), 1);

  // The level is the letter after the time.
  const auto lines_with = [log = dir.Read("kelvo_core.log")](const std::string& text) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(text) != std::string::npos) found.push_back(line.substr(24, 2));
    }
    return found;
  };
  EXPECT_THAT(lines_with("No configuration file at " + file), ElementsAre("I "));
  EXPECT_THAT(lines_with("Configuration ignored, unfit value for lan_config.teacher_port"),
              ElementsAre("E "));
  EXPECT_THAT(lines_with("Configuration ignored, unknown key lan_config.unknown_while_running"),
              ElementsAre("E "));
}

TEST(ApiTest, LoggerRefusesAFolderThatCannotBeWrittenAndSaysLittleAboutIt) {
  const ScratchDir dir;
  const std::string file = dir.Write("file", "");
  // A file in place of a folder, a folder below a file, a place where the kernel lets nobody
  // create one, and a path of over 10 MiB. None relies on permission bits, which would not stop
  // root.
  const std::string unwritable[] = {file, file + "/below", "/proc/kelvo",
                                    file + std::string(10 << 20, 'x')};
  KelvoApi api;
  for (const std::string& path : unwritable) {
    // Nothing between here and the end of the capture may leave the test early, hence `EXPECT` and
    // not `ASSERT`: a second capture on top of an open one aborts the run.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(KelvoCoreStartLogger(&api, kKelvoLogInfo, path.c_str()), kErrorInvalidState)
        << path.substr(0, 80);
    const std::string said =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // Fails if the refusal echoes the longest path. The messages of the test itself are cut short
    // for the same reason.
    EXPECT_LT(said.size(), 1024u) << said.substr(0, 200);
    EXPECT_EQ(KelvoCoreStopLogger(&api), kErrorInvalidState);
  }
  EXPECT_EQ(KelvoCoreStartLogger(&api, kKelvoLogInfo, dir.path().c_str()), 0);
  EXPECT_EQ(KelvoCoreStopLogger(&api), 0);
}

// The callbacks are set before a test creates its servant, and must reach it all the same. They
// are plain function pointers that can capture nothing, which is why `joins_` is static; it
// therefore also outlives each test.
class CServantTest : public testing::Test {
 protected:
  CServantTest() {
    KelvoCoreSetCallback_OnConnectionAvailable(nullptr, [](auto, auto) { joins_.Push(0); });
    KelvoCoreSetCallback_OnConnectionFailed(nullptr, [](auto, int error) { joins_.Push(error); });
  }

  // Returns 0 for a join and otherwise the error, as the callbacks report it; the connect call's
  // own result is ignored. An empty optional equals no code, so a missing callback fails the
  // comparison too.
  std::optional<int> Join(KelvoHandle servant) {
    KelvoCoreServantConnect(servant, master_.address().c_str(), "");
    return joins_.Take();
  }

  static inline Inbox<int> joins_;
  // Declared ahead of the members that take hosts from it, so that it is built before them and
  // destroyed after them.
  Lan lan_;
  MasterNode master_{lan_.AddHost("10.0.0.1/24"), "{}",
                     [](KelvoApi& api) { api.SetMasterInfo("", R"({"panelId": "panel 1"})"); }};
  const Host::Visit visit_{lan_.AddHost("10.0.0.2/24")};
};

TEST_F(CServantTest, CallbacksSurviveStartingTheRunningModeAgain) {
  KelvoApi servant;
  ASSERT_EQ(KelvoCoreStartServant(&servant), 0);
  ASSERT_EQ(KelvoCoreStartServant(&servant), 0);
  EXPECT_EQ(Join(&servant), 0);
}

// The master is "panel 1". With the plugin set, a servant whose WAN id is "panel 2" is stopped,
// and the same servant gets in once its id matches. The second start does not set the plugin
// again, and "panel 2" is then let in.
TEST_F(CServantTest, PanelCheckTurnsDownAnotherPanelUntilTheFirstRunEnds) {
  KelvoApi servant;
  KelvoImplSetVeltranovaMorvelstanePlugin(servant.implement());
  ASSERT_EQ(KelvoCoreStartServant(&servant), 0);
  KelvoCoreSetWanId(&servant, "panel 2");
  EXPECT_EQ(Join(&servant), kErrorStopped);
  KelvoCoreSetWanId(&servant, "panel 1");
  EXPECT_EQ(Join(&servant), 0);

  ASSERT_EQ(KelvoCoreStartServant(&servant), 0);
  KelvoCoreSetWanId(&servant, "panel 2");
  EXPECT_EQ(Join(&servant), 0);
}

}  // namespace
}  // namespace kelvo::test
