#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <numeric>

#include "support/process.h"
#include "system/room.h"

namespace kelvo::test {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

using SessionTest = RoomTest;

std::vector<int> Numbers(const std::vector<Command>& commands) {
  std::vector<int> numbers;
  for (const Command& command : commands) numbers.push_back(std::stoi(command.data));
  return numbers;
}

int64_t WallClock() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<Duration>(now).count();
}

TEST_F(SessionTest, ParticipantsLearnOfEachOtherAndForgetTheSessionWhenItEnds) {
  master_.api().SetMasterInfo("1234", "room 7");
  KelvoMasterInfo record;
  ASSERT_TRUE(WaitUntil(
      [&] { return master_.api().GetSelfMasterInfo(record) == 0 && !record.master_code.empty(); }));
  alice_.Join(master_, "alice");
  bob_.Join(master_, "bob");
  const std::string bob = bob_.id();

  for (Node* node : std::initializer_list<Node*>{&master_, &alice_}) {
    const auto arrival = node->arrivals.TakeIf([&](auto& who) { return who.uuid == bob; });
    EXPECT_EQ(arrival.value().info, "bob");
    KelvoConnectionInfo all[4];
    EXPECT_EQ(node->api().GetConnectionInfos(all, 4), 3);
    EXPECT_EQ(node->api().GetConnectionInfos(all, 2), 2);
  }
  const char* master_id = bob_.api().GetMasterUUID();
  EXPECT_STREQ(master_id, master_.api().GetMasterUUID());
  ASSERT_EQ(bob_.api().GetSelfMasterInfo(record), 0);
  EXPECT_EQ(record.master_code.view(), "1234");
  EXPECT_EQ(record.master_info.view(), "room 7");
  EXPECT_TRUE(bob_.api().GetApiEx()->IsSameSubnetWithMaster());

  EXPECT_EQ(bob_.api().ServantClose(), 0);
  EXPECT_EQ(bob_.closed.Take().value().value, kErrorStopped);
  EXPECT_EQ(master_.departures.Take().value().id, bob);
  EXPECT_EQ(alice_.departures.Take().value().id, bob);
  EXPECT_EQ(bob_.api().GetSelfMasterInfo(record), kErrorConnectionNotFound);
  EXPECT_STREQ(bob_.api().GetMasterUUID(), "");
  EXPECT_STREQ(master_id, master_.api().GetMasterUUID());
  EXPECT_FALSE(bob_.api().GetApiEx()->IsSameSubnetWithMaster());
  const int64_t sid = bob_.Send({alice_.id()}, "too late");
  EXPECT_EQ(bob_.outcomes.Take(), (Outcome{sid, alice_.id(), kErrorTargetOffline}));
  EXPECT_TRUE(HasNoFurtherEnding(bob_));
}

TEST_F(SessionTest, ServantsGetALongMasterInfoWholeWhereNoRecordOfFixedSizeHoldsIt) {
  const std::string info = R"({"notes":")" + std::string(4096, 'n') + R"("})";
  const std::string cut = info.substr(0, decltype(KelvoMasterInfo::master_info)::kMaxLength);
  master_.api().SetMasterInfo("1234", info.c_str());
  KelvoMasterInfo record;
  ASSERT_TRUE(WaitUntil(
      [&] { return master_.api().GetSelfMasterInfo(record) == 0 && !record.master_code.empty(); }));
  EXPECT_EQ(record.master_info.view(), cut);
  alice_.Join(master_);

  const auto master = alice_.arrivals.TakeIf([](const Participant& who) { return who.master; });
  EXPECT_EQ(master.value().info, info);
  ASSERT_TRUE(WaitUntil([&] { return alice_.api().GetSelfMasterInfo(record) == 0; }));
  EXPECT_EQ(record.master_info.view(), cut);
  KelvoConnectionInfo connection;
  ASSERT_EQ(alice_.api().GetConnectionInfo(master_.id().c_str(), connection), 0);
  EXPECT_EQ(connection.info.view(), cut);
}

// The master tells each participant of the others' info and ids, so a host cannot give longer
// ones than a master takes, nor an id with a NUL; what it may give comes whole.
TEST_F(SessionTest, InfoAndTeacherIdUpToTheMostAreTakenWholeAndLongerOnesAreRefused) {
  constexpr size_t kMostInfoBytes = 65'536;
  constexpr size_t kMostIdBytes = 256;
  const std::string info(kMostInfoBytes, 'i');
  EXPECT_EQ(alice_.api().ServantConnect(master_.address().c_str(), (info + 'i').c_str()),
            kErrorSendRefused);
  alice_.Join(master_, info);
  bob_.Join(master_);
  const auto alice = [&](const Participant& who) { return who.uuid == alice_.id(); };
  EXPECT_EQ(master_.arrivals.TakeIf(alice).value().info, info);
  EXPECT_EQ(bob_.arrivals.TakeIf(alice).value().info, info);

  const Host& host = lan_.AddHost("10.0.0.9/24");
  core::KelvoApi panel;
  const std::string id(kMostIdBytes, 't');
  for (const auto& [teacher_id, result] :
       {std::pair{id + 't', kErrorInvalidState},
        // A NUL byte, which JSON can carry: a host would be told the id cut short.
        std::pair{"tutor\\u0000x"s, kErrorInvalidState}, std::pair{id, kErrorNone}}) {
    panel.AddConfig((R"({"lan_config": {"teacher_id": ")" + teacher_id + R"("}})").c_str());
    EXPECT_EQ(host.Run([&] { return panel.StartMaster(); }), result) << teacher_id.size();
  }
  EXPECT_EQ(panel.GetMasterUUID(), id);
  host.Run([&] { return panel.Stop(); });
}

TEST_F(SessionTest, SendReachesEachReceiverOnceAndEndsOnce) {
  alice_.Join(master_);
  bob_.Join(master_);
  const std::string bytes = "\0one\0two\0"s;

  for (Node* sender : std::initializer_list<Node*>{&alice_, &master_}) {
    const int64_t sid = sender->Send({bob_.id(), bob_.id(), "nobody"}, bytes);
    const SendEnd end = sender->ends.Take().value();
    EXPECT_EQ(end.sid, sid);
    EXPECT_THAT(end.receivers, ElementsAre("nobody", bob_.id()));
    EXPECT_THAT(end.failed, ElementsAre("nobody"));
    EXPECT_THAT(sender->outcomes.TakeAll(),
                UnorderedElementsAre(Outcome{sid, bob_.id(), 0},
                                     Outcome{sid, "nobody", kErrorTargetOffline}));

    // A copy of the command, or a second end, would come before these.
    EXPECT_TRUE(sender->Confirmed(sender->Send({bob_.id()}, "next")));
    EXPECT_EQ(sender->ends.size(), 0u);
    const Command command = bob_.commands.Take().value();
    EXPECT_EQ(command.sid, sid);
    EXPECT_EQ(command.from, sender->id());
    EXPECT_EQ(command.data, bytes);
    EXPECT_EQ(bob_.commands.Take().value().data, "next");
  }

  EXPECT_TRUE(alice_.Confirmed(alice_.Send({""}, "to the master")));
  EXPECT_EQ(master_.commands.Take().value().data, "to the master");
}

// "" is the teacher: the master, whose id the outcome gives, or, with no master, a name of its own.
TEST_F(SessionTest, SendToTheTeacherEndsUnderTheMastersIdOrUnderTeacherWithoutAMaster) {
  alice_.Join(master_);
  const int64_t joined = alice_.Send({""}, "to the teacher");
  EXPECT_EQ(alice_.outcomes.Take(), (Outcome{joined, master_.id(), kErrorNone}));
  ASSERT_EQ(alice_.api().ServantClose(), 0);
  ASSERT_TRUE(alice_.closed.Take());

  const int64_t alone = alice_.Send({""}, "to nobody");
  EXPECT_EQ(alice_.outcomes.Take(), (Outcome{alone, "teacher", kErrorTargetOffline}));
}

// Greets each servant as soon as it is known, as a master's host typically does.
struct Greeter : core::KelvoMasterCallback {
  void OnServantConnected(const char* uuid, const char*, KelvoConnectionType, bool self,
                          bool) override {
    if (self) return;
    api->SendCmd(api->CreateSessionID(), &uuid, 1, "welcome", 7, 60);
  }
  core::KelvoApi* api = nullptr;
};

// Puts what a servant hears of its session in one line, in the order in which it hears it. Of the
// participants it notes only the master and the servant itself, since a connection that has just
// left may still be listed.
struct Chronicle : core::KelvoServantCallbackV2 {
  void OnServantConnected(const char*, const char*, KelvoConnectionType, bool self,
                          bool master) override {
    if (self || master) events.Push("participant");
  }
  int OnConnectionAvailable(const char*, KelvoConnectionType) override {
    events.Push("available");
    return kErrorNone;
  }
  void OnCmdArrive(int64_t, const char*, const char* cmd, uint32_t len) override {
    events.Push("says " + std::string(cmd, len));
  }
  Inbox<std::string> events;
};

// The listeners come first, so that they outlive the handles that call them.
class GreetingTest : public testing::Test {
 protected:
  GreetingTest() {
    (greeter_.api = &master_.api())->AddMasterCallback(&greeter_);
    servant_.api().AddServantCallback(&chronicle_);
  }

  Greeter greeter_;
  Chronicle chronicle_;
  Lan lan_;
  MasterNode master_{lan_.AddHost("10.0.0.1/24")};
  ServantNode servant_{lan_.AddHost("10.0.0.2/24")};
};

TEST_F(GreetingTest, ServantHearsOfItsConnectionBeforeTheFirstCommandOnIt) {
  // The greeting follows the master's response closely, and overtook its report now and then.
  for (int join = 0; join < 20; ++join) {
    ASSERT_EQ(servant_.api().ServantConnect(master_.address().c_str(), ""), 0);
    EXPECT_THAT(chronicle_.events.TakeAll(4),
                ElementsAre("participant", "participant", "available", "says welcome"))
        << "join " << join;
    ASSERT_EQ(servant_.api().ServantClose(), 0);
  }
}

TEST_F(SessionTest, FrozenReceiverTimesOutAndGetsTheCommandWhenItWakes) {
  const auto visit = lan_.AddHost("10.0.0.4/24").Enter();
  Process receiver({REMOTE_HOST, "servant", master_.address()});
  const std::string id = Printed(receiver, "id");
  alice_.Join(master_);

  receiver.Signal(SIGSTOP);
  siginfo_t stopped;
  ASSERT_EQ(waitid(P_PID, receiver.pid(), &stopped, WSTOPPED), 0);
  const Stopwatch watch;
  const int64_t sid = alice_.Send({id}, "wake up", /*timeout_s=*/2);
  EXPECT_EQ(alice_.outcomes.Take(), (Outcome{sid, id, kErrorTimeout}));
  EXPECT_GE(watch.elapsed(), 2s);
  EXPECT_THAT(alice_.ends.Take().value().failed, ElementsAre(id));

  receiver.Signal(SIGCONT);
  EXPECT_EQ(alice_.commands.Take().value().data, "got wake up");
  EXPECT_EQ(alice_.outcomes.size(), 0u);
}

TEST_F(SessionTest, HugeCommandArrivesWhole) {
  // Under a sanitizer, enciphering this much can keep a thread from its heartbeats for long.
  master_.api().AddConfig(
      R"({"lan_config": {"heartbeat_interval": 10, "heartbeat_timeout": 15, "inactivity_count": 19}})");
  alice_.Join(master_);
  bob_.Join(master_);
  std::string huge;
  for (int block = 0; huge.size() < 64 << 20; ++block)
    huge.append(4096, static_cast<char>(block % 251));

  const int64_t sid = alice_.Send({bob_.id()}, huge, /*timeout_s=*/200);
  EXPECT_TRUE(bob_.commands.Take(180s).value().data == huge);
  EXPECT_TRUE(alice_.Confirmed(sid));
}

TEST_F(SessionTest, CommandThatTakesLongerThanTheHeartbeatsAllowStillArrives) {
  // The master hears no heartbeat during the upload, so its own patience has to cover that.
  master_.api().AddConfig(
      R"({"lan_config": {"heartbeat_interval": 1, "heartbeat_timeout": 2, "inactivity_count": 30}})");
  alice_.Join(master_);
  bob_.Join(master_);
  // Six seconds for each of the two hops, of which the system's buffers hide next to nothing.
  for (const Host* host : {&alice_.host(), &master_.host()}) {
    host->Shell("tc qdisc add dev eth0 root tbf rate 4mbit burst 16k latency 20ms");
  }
  const int64_t sid = alice_.Send({bob_.id()}, std::string(3'000'000, 'x'));
  EXPECT_TRUE(alice_.Confirmed(sid, 60s));
}

TEST_F(SessionTest, ResetsOfTheLinkNeitherLoseNorRepeatACommand) {
  constexpr int kCount = 1000;
  constexpr int kResets = 3;
  alice_.Join(master_);
  const std::string alice = alice_.id();

  // Sending never pauses for a reset, but does not get ahead of the one that is due either.
  std::atomic<int> sent = 0;
  std::atomic<int> allowed = 0;
  std::jthread sender([&](std::stop_token stop) {
    for (; sent < kCount && !stop.stop_requested(); std::this_thread::sleep_for(200us)) {
      if (sent == allowed) continue;
      alice_.Send({""}, std::to_string(sent));
      master_.Send({alice}, std::to_string(sent++));
    }
  });
  for (int reset = 1; reset <= kResets; ++reset) {
    allowed = reset * kCount / kResets;
    alice_.ResetLinks();
    ASSERT_EQ(master_.moves.Take().value().id, alice);
    ASSERT_TRUE(WaitUntil([&] { return sent == allowed; }));
  }

  for (Node* node : std::initializer_list<Node*>{&alice_, &master_}) {
    const std::vector<SendEnd> ends = node->ends.TakeAll(kCount, 60s);
    EXPECT_EQ(std::ranges::count(ends, std::vector<std::string>(), &SendEnd::failed), kCount);
  }
  std::vector<int> all(kCount);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(Numbers(master_.commands.TakeAll(kCount)), all);

  // What the master queued while the link was down may be overtaken, so there are two orders.
  std::vector<int> arrived = Numbers(alice_.commands.TakeAll(kCount));
  int highest = -1;
  std::vector<int> overtaken;
  for (const int number : arrived) {
    if (number < highest) overtaken.push_back(number);
    highest = std::max(highest, number);
  }
  EXPECT_TRUE(std::ranges::is_sorted(overtaken));
  std::ranges::sort(arrived);
  EXPECT_EQ(arrived, all);
  EXPECT_EQ(alice_.closed.size() + alice_.failed.size() + master_.departures.size(), 0u);
}

TEST_F(SessionTest, EachFailureToJoinIsReportedOnce) {
  // A known master has the empty WAN id, which a bare prefix must not select.
  const std::string list = R"([{"uuid": "known", "addresses": ")" + master_.address() + "\"}]";
  ASSERT_EQ(alice_.api().GetApiEx()->PutEncodedMasterInfos(list.data(), list.size()), 0);
  alice_.api().AddConfig(R"({"remote_config": {"connect_timeout": 1}})");

  // The master's one address, "0:10.0.0.1:<port>:0:", mistyped in each field that has few values:
  // the master's type, the channel, which a join dials only for 0 and 2, and the TLS flag.
  const std::string reachable = master_.address().substr("0|"s.size());
  const std::string host_and_port = reachable.substr(0, reachable.size() - ":0:"s.size());
  const std::string tls_two = host_and_port + ":2:";
  const std::string mistyped[] = {"x|" + reachable,
                                  "7|" + reachable,
                                  "0x|" + reachable,
                                  "0|1" + reachable.substr(1),
                                  "0|3" + reachable.substr(1),
                                  "0|" + tls_two};

  // A text without one address that can be read is refused at once; a silent address is dialled.
  std::vector<std::pair<const char*, int>> cases = {{"0|0:10.0.0.1:9:0:", kErrorMasterUnreachable},
                                                    {"10.0.0.1", kErrorBadAddress},
                                                    {"0|10.0.0.1:9", kErrorBadAddress},
                                                    {"0|0:10.0.0.1:9", kErrorBadAddress},
                                                    {"0|0:10.0.0.1:0:0:,junk", kErrorBadAddress},
                                                    {"0|", kErrorBadAddress},
                                                    {"TURNID:", kErrorBadAddress},
                                                    {nullptr, kErrorBadAddress}};
  for (const std::string& address : mistyped) cases.emplace_back(address.c_str(), kErrorBadAddress);
  for (const auto& [address, error] : cases) {
    EXPECT_EQ(alice_.api().ServantConnect(address, ""), 0);
    const auto failure = alice_.failed.Take();
    ASSERT_TRUE(failure) << testing::PrintToString(address) << " joined";
    EXPECT_EQ(failure->value, error) << testing::PrintToString(address);
  }
  // Both types and both flags are well formed, though the flag means nothing on channel 0. Bars
  // ahead of the type are skipped, as a master list's reader does.
  for (const std::string& address :
       {"1|" + reachable, "0|" + host_and_port + ":1:", "|0|" + reachable}) {
    alice_.Join(address);
  }
  alice_.Join(master_);
  EXPECT_EQ(alice_.failed.size(), 0u);
}

TEST_F(SessionTest, ConnectionThatAListenerAnswersWithMinusOneStaysUpAndEndsAsAFailure) {
  struct Refusing : core::KelvoServantCallback {
    int OnConnectionAvailable(KelvoConnectionType) override {
      asked.Push(true);
      return -1;
    }
    Inbox<bool> asked;
  } refusing;
  // Listeners of the older form come first.
  alice_.api().AddServantCallback(&refusing);
  alice_.api().ServantConnect(master_.address().c_str(), "");
  ASSERT_TRUE(refusing.asked.Take());

  EXPECT_TRUE(alice_.Confirmed(alice_.Send({""}, "up")));
  EXPECT_EQ(master_.commands.Take().value().data, "up");
  EXPECT_TRUE(master_.Confirmed(master_.Send({alice_.id()}, "down")));
  EXPECT_EQ(alice_.commands.Take().value().data, "down");
  EXPECT_EQ(alice_.available.size(), 0u);

  constexpr int kReason = 7;
  master_.api().KickServant(alice_.id().c_str(), kReason);
  EXPECT_EQ(alice_.failed.Take().value().value, kReason);
  EXPECT_TRUE(HasNoFurtherEnding(alice_));
  alice_.api().Stop();
}

TEST_F(SessionTest, CloseEndsADialWithOneFailure) {
  alice_.api().ServantConnect(kSilentAddress, "");
  ASSERT_TRUE(DialsInVain(alice_));
  EXPECT_EQ(alice_.api().ServantClose(), 0);
  EXPECT_EQ(alice_.failed.Take().value().value, kErrorStopped);
  EXPECT_TRUE(HasNoFurtherEnding(alice_));
}

TEST_F(SessionTest, KickedServantHearsTheReasonEvenBehindTraffic) {
  for (int reason = -1001; reason >= -1005; --reason) {
    alice_.Join(master_);
    const std::string alice = alice_.id();
    for (int i = 0; i < 20; ++i) {
      master_.Send({alice}, std::string(20'000, 'm'));
      alice_.Send({""}, std::string(20'000, 'a'));
    }
    EXPECT_EQ(master_.api().KickServant(alice.c_str(), reason), 0);
    EXPECT_EQ(alice_.closed.Take().value().value, reason);
  }
  EXPECT_TRUE(HasNoFurtherEnding(alice_));
}

TEST_F(SessionTest, AutoConnectOutlastsALostConnectionButNotAClose) {
  const std::string id = master_.api().GetMasterUUID();
  const std::string list =
      R"([{"uuid": ")" + id + R"(", "addresses": ")" + master_.address() + "\"}]";
  ASSERT_EQ(alice_.api().GetApiEx()->PutEncodedMasterInfos(list.data(), list.size()), 0);

  EXPECT_EQ(alice_.api().EnableAutoConnect(kKelvoMasterWan), 0);
  EXPECT_FALSE(alice_.available.Take(300ms));
  EXPECT_EQ(alice_.api().EnableAutoConnect(kKelvoMasterLan), 0);
  EXPECT_EQ(alice_.available.Take(), (Report{id, kKelvoConnectionDirect}));

  alice_.api().SetWanId("another room");
  EXPECT_EQ(alice_.closed.Take(), (Report{id, kErrorStopped}));
  EXPECT_TRUE(alice_.available.Take());

  alice_.api().ServantClose();
  EXPECT_EQ(alice_.closed.Take(), (Report{id, kErrorStopped}));
  EXPECT_FALSE(alice_.available.Take(1500ms));
  EXPECT_TRUE(HasNoFurtherEnding(alice_));
}

TEST_F(SessionTest, ServantLeavesOnlyWhenTheAdaptorThatReachesItsMasterGoes) {
  Lan other_lan;
  Host& host = lan_.AddHost("10.0.0.4/24");
  other_lan.Attach(host, "10.9.0.4/24");
  ServantNode servant(host);
  servant.Join(master_);
  KelvoMasterInfo known;
  const auto knows_master = [&] { return servant.api().GetAvailableMasterInfos(&known, 1) == 1; };
  ASSERT_TRUE(WaitUntil(knows_master));

  host.Shell("ip address flush dev eth1");
  EXPECT_FALSE(servant.closed.Take(2500ms));
  host.Shell("ip address flush dev eth0");
  EXPECT_EQ(servant.closed.Take().value().value, kErrorStopped);
  // Out of reach now, yet it would stay a candidate for auto-connect until its address expires.
  EXPECT_TRUE(WaitUntil([&] { return !knows_master(); }, 5s));
}

TEST_F(SessionTest, ServantHearsThatItsMasterHasGoneSilentAndStays) {
  master_.api().AddConfig(R"({"lan_config": {"heartbeat_interval": 1, "heartbeat_timeout": 15}})");
  alice_.Join(master_);
  master_.host().Shell(
      "nft 'add table ip mute; add chain ip mute out "
      "{ type filter hook output priority 0; policy drop; }'");
  EXPECT_TRUE(alice_.network_statuses.TakeIf(
      [](const Report& status) { return status.value == kKelvoNetworkUnresponsive; }));
  master_.host().Shell("nft delete table ip mute");
  EXPECT_TRUE(alice_.Confirmed(alice_.Send({""}, "still there")));
}

TEST_F(SessionTest, ServantsClockFollowsTheMasters) {
  const auto visit = lan_.AddHost("10.0.0.4/24").Enter();
  const Process master_an_hour_ahead({REMOTE_HOST, "master"});
  EXPECT_EQ(alice_.api().GetCurrentMilliSeconds(), kErrorNoMasterClock);

  alice_.Join(Printed(master_an_hour_ahead, "address"));
  ASSERT_TRUE(WaitUntil([&] { return alice_.api().GetCurrentMilliSeconds() > 0; }));
  EXPECT_NEAR(alice_.api().GetCurrentMilliSeconds() - WallClock(), Duration(1h).count(), 5000);
  alice_.api().Stop();
  EXPECT_NEAR(alice_.api().GetCurrentMilliSeconds() - WallClock(), Duration(1h).count(), 5000);
}

}  // namespace
}  // namespace kelvo::test
