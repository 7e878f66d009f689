#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "kelvo/api_ex.h"
#include "kelvo/c_api.h"
#include "support/node.h"
#include "support/relay/relay_platform.h"
#include "support/scratch_dir.h"
#include "system/recording_module.h"

namespace kelvo::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

const std::string kAllocate = "/v2/reqturn";
const Report kRelayAccepted{"room", kErrorNone};
// More than a master takes from a servant behind a relay, and less than on a direct link.
constexpr size_t kTooLargeForTheRelay = 1'100'000;
// How long a servant that keeps redialling is watched for.
constexpr Duration kRedialWatch = 45s;

std::string Noise(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * i % 251);
  return bytes;
}

// A master at school and a servant at home, which have no route to each other.
class WanTest : public testing::Test {
 protected:
  void Register() {
    master_.api().SetWanId("room");
    ASSERT_THAT(master_.turn_results.TakeAll(2), ElementsAre(kRelayAccepted, kRelayAccepted));
  }

  void Join() {
    servant_.api().ServantConnect("TURNID:room", "pupil");
    ASSERT_EQ(servant_.available.Take(), (Report{master_.id(), kKelvoConnectionTurn}));
  }

  // What a servant's host must see after a command that the relay cannot carry: the servant keeps
  // or regains its master, which hears it redial no more than twice, under its uuid or the
  // `earlier_id` of a connection that ended.
  void ExpectToHeal(const Stopwatch& since_oversize, const std::string& earlier_id = "") {
    if (servant_.id().empty()) Join();
    const int64_t small = servant_.Send({master_.id()}, "small");
    EXPECT_TRUE(master_.commands.TakeIf([](const Command& c) { return c.data == "small"; }, 30s));
    EXPECT_TRUE(servant_.outcomes.TakeIf(
        [&](const Outcome& o) {
          return o == Outcome{small, master_.id(), kErrorNone};
        },
        30s));
    std::this_thread::sleep_for(kRedialWatch - std::min(since_oversize.elapsed(), kRedialWatch));
    const auto moves = master_.moves.TakeAll();
    EXPECT_LE(std::ranges::count_if(moves,
                                    [&](const Report& move) {
                                      return move.id == servant_.id() || move.id == earlier_id;
                                    }),
              2);
  }

  void ExpectCommandsToCross(const std::string& data) {
    EXPECT_TRUE(servant_.Confirmed(servant_.Send({master_.id()}, data)));
    EXPECT_TRUE(master_.commands.Take().value().data == data);
    EXPECT_TRUE(master_.Confirmed(master_.Send({servant_.id()}, data)));
    EXPECT_TRUE(servant_.commands.Take().value().data == data);
  }

  Wan wan_;
  RelayService& service_ = wan_.platform.service;
  Relay& signal_relay_ = wan_.platform.signal_relay;
  Relay& stream_relay_ = wan_.platform.stream_relay;
  // A loaded machine may need longer than the default for a request.
  const std::string config_ =
      wan_.platform.Config().replace(0, 1, R"({"remote_config":{"connect_timeout":20},)");
  ModuleEvents at_master_;
  ModuleEvents at_servant_;
  MasterNode master_{wan_.school, config_};
  ServantNode servant_{wan_.home, config_};
};

TEST_F(WanTest, JoinsByWanIdAndCarriesCommandsInSlicesOfAnySize) {
  signal_relay_.SetScript({.slice_size = 1});
  Register();
  Join();
  const auto pupil = master_.arrivals.TakeIf([](const auto& p) { return p.info == "pupil"; });
  EXPECT_EQ(pupil.value().type, kKelvoConnectionTurn);
  ExpectCommandsToCross(Noise(300));

  signal_relay_.SetScript({});
  ExpectCommandsToCross(Noise(900'000));
}

// The master drops a relayed servant's package over 1,024,000 bytes, and with it all that the
// servant sends later, so a larger command would stall the link unnoticed. The master's own copies
// take its link to the relay, which carries packages of any size.
TEST_F(WanTest, ServantsLargestCommandThroughTheRelayArrivesAndOneByteMoreIsRefused) {
  // With the library's own ids and a sid of CreateSessionID, to the master.
  constexpr size_t kLargestThroughRelay = 1'023'904;
  Register();
  Join();
  const std::string to = master_.id();
  const char* receivers[] = {to.c_str()};
  std::string text(kLargestThroughRelay + 1, 'x');
  const int64_t refused = servant_.api().CreateSessionID();
  EXPECT_EQ(KelvoCoreSendCmd(&servant_.api(), refused, to.c_str(), text.c_str(), 60),
            kErrorSendRefused);
  text.pop_back();
  const int64_t sid = servant_.api().CreateSessionID();
  ASSERT_EQ(servant_.api().SendCmd(sid, receivers, 1, text.data(), text.size(), 60), sid);
  EXPECT_TRUE(master_.commands.Take().value().data == text);
  EXPECT_TRUE(servant_.Confirmed(sid));
  EXPECT_THAT(servant_.outcomes.TakeAll(), ElementsAre(Outcome{sid, to, kErrorNone}));

  const std::string large = Noise(2'000'000);
  EXPECT_TRUE(master_.Confirmed(master_.Send({servant_.id()}, large)));
  EXPECT_TRUE(servant_.commands.Take().value().data == large);
  ExpectCommandsToCross("still there");
  EXPECT_EQ(servant_.closed.size() + master_.departures.size(), 0u);
}

// A module's command, by its own code or as a module's command, is sized for the relay as the
// host's is: one that the relay cannot carry is refused at once, with no completion, and the link
// stays sound.
TEST_F(WanTest, ModuleCommandTooLargeForTheRelayIsRefusedAtOnce) {
  constexpr int kOwnCode = 5000;
  Register();
  Join();
  RecordingModule::LoadInto(master_, at_master_);
  RecordingModule& module = RecordingModule::LoadInto(servant_, at_servant_);
  const std::string to = master_.id();
  const Stopwatch watch;
  EXPECT_EQ(module.SendCommand({to.c_str()}, Noise(kTooLargeForTheRelay)), kErrorSendRefused);
  EXPECT_EQ(module.SendLibraryCommand(kOwnCode, to.c_str(), Noise(kTooLargeForTheRelay)),
            kErrorSendRefused);
  EXPECT_GT(module.SendCommand({to.c_str()}, "fits"), 0);
  EXPECT_EQ(at_master_.commands.Take().value().data, "fits");
  EXPECT_EQ(at_servant_.completions.Take(), (Report{to, kErrorNone}));
  ExpectToHeal(watch);
  EXPECT_EQ(at_servant_.completions.size(), 0u);
  EXPECT_EQ(servant_.closed.size() + master_.departures.size(), 0u);
}

// Until the relay service has answered, the servant's link reads as if it were direct, but what
// it sends waits to go through the relay.
TEST_F(WanTest, CommandSentWhileTheRelayIsDialledIsSizedForIt) {
  Register();
  Join();
  service_.Script("/v2/queryturn", {.delay = 3s});
  service_.requests.TakeAll();
  servant_.api().ServantConnect("TURNID:room", "pupil");
  ASSERT_EQ(servant_.closed.Take(), (Report{master_.id(), kErrorStopped}));
  ASSERT_TRUE(service_.TakeRequest("/v2/queryturn"));
  const Stopwatch watch;
  EXPECT_EQ(servant_.Send({master_.id()}, Noise(2'000'000)), kErrorSendRefused);
  ASSERT_EQ(servant_.available.Take(), (Report{master_.id(), kKelvoConnectionTurn}));
  ExpectToHeal(watch);
  EXPECT_EQ(servant_.closed.size(), 0u);
}

// A peer of another make may send a package that the master does not take from a relay anyway.
// The master then ends that connection at once, and says why, rather than stay deaf to it; what it
// had not confirmed never reached it.
TEST_F(WanTest, MasterEndsTheConnectionOfARelayedServantWhosePackageItRefuses) {
  Register();
  Join();
  const std::string servant_id = servant_.id();
  signal_relay_.SetScript({.inflate_package_above = 10'000});
  const Stopwatch watch;
  const int64_t sid = servant_.Send({master_.id()}, Noise(20'000));
  EXPECT_EQ(servant_.closed.Take(), (Report{master_.id(), kErrorBadPackage}));
  EXPECT_EQ(master_.departures.Take().value().id, servant_id);
  EXPECT_LT(watch.elapsed(), 20s);
  EXPECT_EQ(servant_.outcomes.Take(), (Outcome{sid, master_.id(), kErrorSendRefused}));
  signal_relay_.SetScript({});
  ExpectToHeal(watch, servant_id);
  EXPECT_FALSE(
      master_.commands.TakeIf([](const Command& c) { return c.data.size() > 10'000; }, 0ms));
}

// None of the commands behind the refused one reaches the master. Those that the servant's host
// sends after the master's notice, and before the host hears of the end, can no longer leave: they
// end at once as having no connection, never at their timeout as if they might still arrive. Each
// command has one receiver.
TEST_F(WanTest, CommandsSentWhileARefusedConnectionEndsEndAtOnce) {
  constexpr uint32_t kTimeout = 3;
  constexpr int kAfterRejoin = 200;
  Register();
  Join();
  const std::string to = master_.id();
  signal_relay_.SetScript({.inflate_package_above = 10'000});
  const int64_t refused = servant_.Send({to}, Noise(20'000), kTimeout);
  std::vector<int64_t> small;
  for (const Stopwatch watch; servant_.closed.size() == 0 && watch.elapsed() < kPatience;) {
    small.push_back(servant_.Send({to}, "small", kTimeout));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(servant_.closed.Take(), (Report{to, kErrorBadPackage}));

  const std::vector<Outcome> outcomes =
      servant_.outcomes.TakeAll(small.size() + 1, std::chrono::seconds(kTimeout) + kPatience);
  std::map<int, size_t> ends;
  for (const Outcome& outcome : outcomes) ++ends[outcome.error];
  EXPECT_EQ(outcomes.size(), small.size() + 1);
  EXPECT_EQ(ends[kErrorTimeout], 0u) << testing::PrintToString(ends);
  EXPECT_GT(ends[kErrorTargetOffline], 0u) << testing::PrintToString(ends);
  EXPECT_THAT(outcomes, testing::Contains(Outcome{refused, to, kErrorSendRefused}));

  signal_relay_.SetScript({});
  Join();
  master_.commands.TakeAll();
  std::set<int64_t> sids;
  for (int i = 0; i < kAfterRejoin; ++i) sids.insert(servant_.Send({to}, std::to_string(i)));
  const std::vector<Outcome> after = servant_.outcomes.TakeAll(kAfterRejoin);
  EXPECT_EQ(after.size(), sids.size());
  for (const Outcome& outcome : after) {
    EXPECT_EQ(outcome, (Outcome{outcome.sid, to, kErrorNone}));
    EXPECT_TRUE(sids.contains(outcome.sid));
  }
  std::set<std::string> arrived;
  for (const Command& command : master_.commands.TakeAll(kAfterRejoin))
    arrived.insert(command.data);
  EXPECT_EQ(arrived.size(), size_t{kAfterRejoin});
}

// The connect request carries the servant's info text, which the relay could not carry either.
TEST_F(WanTest, JoinWhoseInfoTheRelayCannotCarryIsRefusedAtOnce) {
  Register();
  EXPECT_EQ(
      servant_.api().ServantConnect("TURNID:room", std::string(kTooLargeForTheRelay, 'i').c_str()),
      kErrorSendRefused);
  Join();
  ExpectCommandsToCross("joined");
}

TEST_F(WanTest, ServantWhoseLinkBreaksComesBackUnnoticed) {
  Register();
  Join();
  servant_.ResetLinks();
  ExpectCommandsToCross("still there");
  EXPECT_EQ(servant_.turn_results.Take(), kRelayAccepted);
  EXPECT_EQ(servant_.closed.size() + master_.departures.size(), 0u);
}

TEST_F(WanTest, StreamsTakeTheSecondRelay) {
  Register();
  Join();
  RecordingModule::LoadInto(master_, at_master_);
  RecordingModule& sender = RecordingModule::LoadInto(servant_, at_servant_);

  // The first ones may leave before the stream connection is up.
  const std::string frame = Noise(20'000);
  EXPECT_TRUE(WaitUntil([&] {
    sender.SendStream(master_.id().c_str(), frame, /*at_once=*/true);
    EXPECT_TRUE(at_master_.streams.Take().value().data == frame);
    return stream_relay_.bytes_from_servants > frame.size();
  }));
}

TEST_F(WanTest, StopLogsOutOfBothRelaysAndReleasesTheIdOnce) {
  Register();
  Join();
  const Relay::Login ids{master_.id(), "room"};
  master_.Destroy();

  EXPECT_TRUE(servant_.closed.Take());
  EXPECT_THAT(signal_relay_.logouts.TakeAll(1), ElementsAre(ids));
  EXPECT_THAT(stream_relay_.logouts.TakeAll(1), ElementsAre(ids));
  // The release goes on after the destruction, on a thread of its own.
  EXPECT_TRUE(service_.TakeRequest("/v2/delturn"));
  EXPECT_FALSE(service_.TakeRequest("/v2/delturn", 0ms));
  EXPECT_EQ(service_.registered(), 0u);
}

TEST_F(WanTest, AutoConnectJoinsAndJoinsAgainAfterTheRelayRestarts) {
  master_.api().SetMasterInfo("42", "class 3b");
  Register();
  const auto first = service_.TakeRequest(kAllocate).value();
  servant_.api().SetWanId("room");
  servant_.api().EnableAutoConnect(kKelvoMasterWan);
  const Report joined{master_.id(), kKelvoConnectionTurn};
  ASSERT_EQ(servant_.available.Take(), joined);
  KelvoMasterInfo known;
  ASSERT_EQ(servant_.api().GetAvailableMasterInfos(&known, 1), 1);
  EXPECT_EQ(known.master_info.view(), "class 3b");

  signal_relay_.Restart();
  stream_relay_.Restart();
  EXPECT_GE(service_.TakeRequest(kAllocate, 30s + kPatience).value().time - first.time, 30s);
  ASSERT_TRUE(servant_.closed.Take());
  ASSERT_EQ(servant_.available.Take(), joined);
  ExpectCommandsToCross("back again");
}

TEST_F(WanTest, RefusedTokenIsReportedAndNoTokenIsLogged) {
  const ScratchDir logs;
  master_.api().StartLogger(kKelvoLogAll, logs.path().c_str());
  master_.api().AddConfig(
      R"({"wan_config":{"jwt_token":"SECRET-1","entitlement_token":"SECRET-2"}})");
  service_.Script(kAllocate, {.status = 403, .body = "not.authorized", .delay = 2s});
  master_.api().SetWanId("room");
  EXPECT_EQ(master_.invalid_tokens.Take(), "not.authorized");
  EXPECT_EQ(master_.turn_results.Take(), (Report{"room", kErrorTurnFailed}));
  EXPECT_EQ(service_.TakeRequest(kAllocate).value().headers.at("Authorization"), "SECRET-1");
  EXPECT_FALSE(service_.TakeRequest(kAllocate, 3s));

  service_.Script(kAllocate, {});
  Register();
  master_.Destroy();
  const std::string log = logs.Read("kelvo_core.log");
  EXPECT_THAT(log, HasSubstr("WaitAsyncResp , url=" + service_.url() + kAllocate));
  EXPECT_THAT(log, HasSubstr("delturn http context"));
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
}

TEST_F(WanTest, IdThatTheRelayRefusesIsClearedAndNoServantFindsIt) {
  signal_relay_.SetScript({.retcode = 401});
  master_.api().SetWanId("room");
  EXPECT_TRUE(master_.turn_results.TakeIf([](const Report& result) {
    return result == Report{"room", kErrorMasterUnreachable};
  }));
  KelvoString<255> wan_id;
  master_.api().GetApiEx()->GetWanId(wan_id);
  EXPECT_EQ(wan_id.view(), "");
  ASSERT_TRUE(WaitUntil([&] { return service_.registered() == 0; }));

  servant_.api().SetWanId("room");
  EXPECT_EQ(servant_.turn_results.Take(), (Report{"room", 2}));
  servant_.api().ServantConnect("TURNID:room", "");
  EXPECT_TRUE(servant_.failed.Take());
}

TEST_F(WanTest, SecondRefusalOfAnIdLeavesItsReplacementAlone) {
  // Keeps the "callback" thread busy until both relays have refused, then names another id.
  struct Replacer : core::KelvoMasterCallback {
    void OnSelfMasterInfoUpdated() override {
      if (const auto work = on_update.Take(0ms)) (*work)();
    }
    void OnTurnException(const char*, int) override {
      if (const auto work = on_refusal.Take(0ms)) (*work)();
    }
    Inbox<std::function<void()>> on_update;
    Inbox<std::function<void()>> on_refusal;
  } replacer;
  master_.api().AddMasterCallback(&replacer);
  const auto script_both = [&](const Relay::Script& script) {
    signal_relay_.SetScript(script);
    stream_relay_.SetScript(script);
  };
  replacer.on_update.Push([&] {
    // A link answers the heartbeat after it has dealt with the refusal.
    script_both({.retcode = 401, .after_answer = wire::Frame{wire::kHeartbeat, 0}.bytes()});
    master_.api().SetWanId("refused");
    EXPECT_TRUE(WaitUntil(
        [&] { return signal_relay_.heartbeats_answered && stream_relay_.heartbeats_answered; }));
    script_both({});
  });
  replacer.on_refusal.Push([&] { master_.api().SetWanId("room"); });
  master_.api().SetMasterInfo("42", "");

  const Report refused{"refused", kErrorMasterUnreachable};
  EXPECT_THAT(master_.turn_results.TakeAll(4),
              ElementsAre(refused, refused, kRelayAccepted, kRelayAccepted));
  master_.Destroy();
}

TEST_F(WanTest, ChangedInfoIsRegisteredAtOnceWhereTheConfigurationAsksForThat) {
  master_.api().AddConfig(R"({"wan_config":{"restart_turn_on_info_update":true}})");
  Register();
  service_.requests.TakeAll();
  master_.api().SetMasterInfo("42", "class 4a");
  EXPECT_THAT(service_.TakeRequest(kAllocate).value().body, HasSubstr("class 4a"));
}

TEST_F(WanTest, RegistersALongInfoTextWhole) {
  const std::string notes(4096, 'n');
  master_.api().SetMasterInfo("42", (R"({"notes":")" + notes + R"("})").c_str());
  KelvoMasterInfo record;
  ASSERT_TRUE(WaitUntil(
      [&] { return master_.api().GetSelfMasterInfo(record) == 0 && !record.master_code.empty(); }));
  Register();
  EXPECT_THAT(service_.TakeRequest(kAllocate).value().body, HasSubstr(notes + R"(\"})"));
}

TEST_F(WanTest, QueriesGoOnAfterAnAddressThatCannotBeRead) {
  servant_.api().SetWanId("room");
  ASSERT_TRUE(servant_.turn_results.Take());
  servant_.api().ServantConnect("not an address", "");
  ASSERT_EQ(servant_.failed.Take(), (Report{"", kErrorBadAddress}));
  EXPECT_TRUE(servant_.turn_results.Take(10s + kPatience));
}

TEST_F(WanTest, NewRegionOrPortMovesTheRegistrationAndTheQueries) {
  const std::string region = R"({"wan_config":{"turn_url_9":")" + service_.url() + R"(/nine"}})";
  Register();
  servant_.api().SetWanId("room");
  ASSERT_TRUE(service_.TakeRequest("/v2/queryturn"));
  Join();

  servant_.api().AddConfig(region.c_str());
  servant_.api().SetRegion(kKelvoRegion9);
  EXPECT_TRUE(service_.TakeRequest("/nine/v2/queryturn"));
  master_.api().AddConfig(region.c_str());
  master_.api().SetRegion(kKelvoRegion9);
  ASSERT_THAT(master_.turn_results.TakeAll(2), ElementsAre(kRelayAccepted, kRelayAccepted));
  EXPECT_TRUE(service_.TakeRequest("/v2/delturn", 0ms));
  EXPECT_TRUE(service_.TakeRequest("/nine" + kAllocate, 0ms));
  EXPECT_TRUE(servant_.closed.Take());

  servant_.api().SetLanBroadcastPort(22000);
  EXPECT_TRUE(service_.requests.TakeIf([](const RelayService::Request& request) {
    return request.body == R"({"appid":"22000","turnid":"room"})";
  }));
  master_.api().SetLanBroadcastPort(22000);
  ASSERT_THAT(master_.turn_results.TakeAll(2), ElementsAre(kRelayAccepted, kRelayAccepted));
  EXPECT_THAT(service_.TakeRequest("/nine/v2/delturn").value().query, HasSubstr("appid=21000"));
  EXPECT_EQ(service_.registered(), 1u);
  servant_.Join("TURNID:room");
  ExpectCommandsToCross("moved");
}

TEST_F(WanTest, ServantStopsWhileTheServiceKeepsItWaiting) {
  service_.Script("/v2/queryturn", {.delay = 1h});
  servant_.api().ServantConnect("TURNID:room", "");
  ASSERT_TRUE(service_.TakeRequest("/v2/queryturn"));
  const Stopwatch watch;
  servant_.api().Stop();
  EXPECT_LT(watch.elapsed(), 7s);
}

TEST_F(WanTest, MasterStopsWhileARelayedPeerFloodsItWithQueries) {
  constexpr int64_t kFlooder = 1000;
  constexpr uint16_t kConnectRequest = 4;
  const std::string request = wire::Field(1, "uuid_flooder") + wire::Field(/*query_flag=*/11, 1);
  const std::string query = wire::ServantData(
      kFlooder, wire::Frame{wire::kRequest, kConnectRequest, wire::Field(3, request)}.bytes());
  std::string flood = wire::ServantAdded(kFlooder, "203.0.113.7", 4711);
  for (int i = 0; i < 200'000; ++i) flood += query;

  Register();
  signal_relay_.SendToMasters(flood);
  ASSERT_TRUE(WaitUntil([&] { return signal_relay_.bytes_from_masters > 1000; }));
  const Stopwatch watch;
  master_.api().Stop();
  EXPECT_LT(watch.elapsed(), 7s);
}

}  // namespace
}  // namespace kelvo::test
