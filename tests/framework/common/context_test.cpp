/*
 * Drives a context through starting, receiving, sending and stopping, and checks what the
 * application gets to see of it. The fixture ties the context to a hand-moved clock, a log file
 * and a recording listener. Commands go in through Receive and Deliver, and results are read back
 * from the heard lines, the log and the connection records. Settings added before a start are kept
 * for later starts, which several tests rely on. The tests towards the end do without a context
 * and exercise the callback managers, the fixed-size records and the multicast plans directly.
 */
#include <gmock/gmock.h>
#include <google/protobuf/util/message_differencer.h>

#include <array>
#include <cstdlib>
#include <thread>

#include "common/proto_utils.h"
#include "framework/common/test_context.h"
#include "kelvo/config_manager.h"
#include "networking/net_protocols/kelvo.pb.h"
#include "support/scratch_dir.h"

namespace kelvo::test {
namespace {

using testing::HasSubstr;
using testing::Not;

class ServantListener : public Listening<KelvoServantCallbackV2> {
 public:
  int OnConnectionAvailable(const char* uuid, KelvoConnectionType) override {
    Hear(std::string("available ") + uuid);
    return verdict;
  }

  // Returned for each available connection. The manager takes -1 as a veto; 0 and -2 let the
  // connection through.
  int verdict = 0;
};

// This interface gives no uuid with its events, so its lines cannot name the peer.
class OlderServantListener : public Listening<KelvoServantCallback> {
 public:
  int OnConnectionAvailable(KelvoConnectionType) override {
    Hear("available");
    return 0;
  }
  void OnConnectionClosed(int error) override { Hear("closed " + std::to_string(error)); }
};

class Context : public testing::Test {
 protected:
  Context() { context_.master_callback().add_master_callback(&listener_); }

  // Wraps the message as a request from the given sender and hands it to the context as if it had
  // just arrived.
  template <typename Message>
  void Receive(Cmd cmd, const std::string& sender, const Message& message) {
    context_.Receive(CmdData(OpType::kRequest, cmd, sender, SerializeMessage(message)));
  }

  void Join(const std::string& uuid, const std::string& info) {
    ConnectionInfo joined;
    // This address lies in none of the adaptor subnets that the record test sets up, so a
    // participant starts there without a matching adaptor.
    joined.set_ip("10.0.1.9");
    joined.set_info(info);
    joined.set_connection_type(kKelvoConnectionTurn);
    joined.set_proto_ver(305);
    Receive(Cmd::kStudentConnected, uuid, joined);
  }

  // Hands over a relayed command, as a side does once it has it, and tells whether the context
  // confirmed it.
  static bool Deliver(TestContext& context, int64_t sid, const std::string& from,
                      const std::string& cmd = "hi") {
    CmdData command(OpType::kRequest, Cmd::kCmdV1Arrive, from, cmd);
    command.body().set_sid(sid);
    // The flag is set from inside the function passed to Run and read straight after, which relies
    // on Run returning only when that function is done.
    bool confirmed = false;
    context.Run([&] { context.ConfirmAndDeliver(command, [&] { return confirmed = true; }); });
    return confirmed;
  }

  // Members are destroyed in reverse order, so the context has to stay last: it goes first, while
  // the clock, log and listener it uses still exist.
  ManualClock clock_;
  LogFile log_;
  MasterListener listener_;
  TestContext context_{clock_, log_};
};

TEST_F(Context, EveryStartMergesTheQueuedTextsOverTheFile) {
  const ScratchDir folder;
  const std::string file = folder.Write(
      "config.json", R"({"lan_config":{"broadcast_port":1,"teacher_id":"from file"}})");
  // The variable belongs to the whole process and would outlive the test, hence the unsetenv at
  // the end.
  setenv("KELVO_CONFIG_FILE", file.c_str(), 1);
  context_.AddConfig(R"({"lan_config":{"broadcast_port":2}})");
  EXPECT_EQ(context_.AddConfig("not json"), 0);
  context_.AddConfig(R"({"lan_config":{"broadcast_port":3}})");

  EXPECT_TRUE(context_.Start());
  EXPECT_EQ(context_.GetLanBroadcastPort(), 3);
  EXPECT_EQ(context_.config().lan().teacher_id(), "from file");
  // A text added while running takes effect at once but is not queued: after the restart the port
  // is 3 again, from the last text added before the first start.
  context_.AddConfig(R"({"lan_config":{"broadcast_port":4}})");
  EXPECT_EQ(context_.GetLanBroadcastPort(), 4);

  EXPECT_TRUE(context_.Stop());
  EXPECT_TRUE(context_.Start());
  EXPECT_EQ(context_.GetLanBroadcastPort(), 3);
  unsetenv("KELVO_CONFIG_FILE");
}

// The texts are kept as one, which must read as the texts merged one by one over the file, at
// every start.
TEST(ConfigurationTexts, AreKeptAsOneThatMergesAsTheyWouldOneByOne) {
  const ScratchDir folder;
  const std::string file = folder.Write("config.json",
                                        R"({"lan_config":{"broadcast_port":1,"teacher_id":"file"},
          "wan_config":{"region_nat_stun_server_addrs":{"1":"file:1","2":"file:2"}}})");
  setenv("KELVO_CONFIG_FILE", file.c_str(), 1);
  // In the map case, for example, the file gives entries 1 and 2, the texts replace 2, add 3,
  // replace 3 and add 4, which leaves file:1, text:2, later:3 and text:4.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"a later value wins",
       {R"({"lan_config":{"broadcast_port":2,"teacher_id":"first"}})",
        R"({"lan_config":{"broadcast_port":3}})", R"({"lan_config":{"teacher_id":"last"}})"}},
      {"map entries add up and a later one wins",
       {R"({"wan_config":{"region_nat_stun_server_addrs":{"2":"text:2","3":"text:3"}}})",
        R"({"wan_config":{"region_nat_stun_server_addrs":{"3":"later:3","4":"text:4"}}})"}},
      {"sections merge field by field",
       {R"({"remote_config":{"connect_timeout":9,"multicast_config":{"multicast_ip":"239.9.9."}}})",
        R"({"remote_config":{"multicast_config":{"multicast_port":4000}},"lan_config":{}})",
        R"({"remote_config":{"retry_attempts":7}})"}},
      {"a bad text between good ones changes nothing",
       {R"({"lan_config":{"broadcast_port":5}})",
        R"({"lan_config":{"broadcast_port":6,"no_such_key":1}})", "not json",
        R"({"lan_config":{"teacher_id":"after"}})", "[]", "{}"}},
  };
  for (const auto& [name, texts] : cases) {
    SCOPED_TRACE(name);
    ManualClock clock;
    TestContext context(clock);
    // Serves as the yardstick: it loads the same file and merges the same texts singly, so no
    // expected configuration has to be written out for each case.
    ConfigManager one_by_one;
    for (const std::string& text : texts) context.AddConfig(text.c_str());

    // The texts are added once, before the first start, so the second round shows that a start
    // does not use them up.
    for (int start = 0; start < 2; ++start) {
      ASSERT_TRUE(context.Start());
      one_by_one.LoadConfigFromFile();
      for (const std::string& text : texts) one_by_one.MergeConfigFromStr(text);
      const Config merged = context.config().Snapshot();
      const Config expected = one_by_one.Snapshot();
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(merged, expected))
          << merged.DebugString() << "instead of\n"
          << expected.DebugString();
      ASSERT_TRUE(context.Stop());
    }
  }
  unsetenv("KELVO_CONFIG_FILE");
}

TEST_F(Context, NoTokenReachesTheLog) {
  context_.AddConfig(R"({"wan_config":{"jwt_token":"SECRET1","entitlement_token":"SECRET2"}})");
  context_.AddConfig(R"({"wan_config":{"wan_id":"room-7"}})");
  // The same key, spelt with an escape.
  context_.AddConfig(R"({"wan_config":{"jwt\u005ftoken":"SECRET5"}})");
  context_.Start();
  context_.AddConfig(R"({"wan_config":{"jwt_token":"SECRET3"}})");
  // The missing quotes make this text invalid JSON, so the path that reports a bad text must keep
  // the token out of the log as well.
  context_.AddConfig(R"({"wan_config":{"entitlement_token":SECRET4}})");
  context_.Stop();
  context_.Start();

  // The restart returns to the texts queued before the first start. The escaped spelling came last
  // among them, so it replaces the first jwt_token; the one added while running is gone.
  EXPECT_EQ(context_.config().wan().entitlement_token(), "SECRET2");
  EXPECT_EQ(context_.config().wan().jwt_token(), "SECRET5");
  // The room name and the two key names prove that the settings were logged at all; without them
  // the absence of the tokens would show nothing.
  EXPECT_THAT(log_.Read(), AllOf(HasSubstr("room-7"), HasSubstr("config = entitlement_token"),
                                 HasSubstr("config = jwt_token"), Not(HasSubstr("SECRET"))));
}

TEST_F(Context, RefusesASecondStartAndAStopFromItsOwnThread) {
  EXPECT_FALSE(context_.Stop());
  context_.Start();
  EXPECT_FALSE(context_.Start());
  // Run executes this on the context's own thread. A Stop that waited there for the thread to end
  // would wait for itself.
  context_.Run([&] { EXPECT_FALSE(context_.Stop()); });
  EXPECT_TRUE(context_.IsRunning());
  EXPECT_TRUE(context_.Stop());
  EXPECT_FALSE(context_.IsRunning());
}

TEST_F(Context, RefusesSendsUntilItStarts) {
  EXPECT_EQ(context_.TrackSend(1, Cmd::kCmdV1, {""}, 10, nullptr, nullptr), kErrorNotStarted);
  // A refused send is not rewritten for the master either.
  EXPECT_THAT(log_.Read(), AllOf(HasSubstr("not start, sid = 1"), Not(HasSubstr("reset target"))));
}

TEST_F(Context, SessionIdsAreNegativeUntilTheSeedComes) {
  context_.Start();
  const int64_t unseeded = context_.CreateSessionID();
  EXPECT_LT(unseeded, 0);
  // The low 32 bits are a counter that starts at 0; the sign comes from the upper half.
  EXPECT_EQ(static_cast<uint32_t>(unseeded), 0u);

  SelfUUIDNotify seed;
  seed.set_uuid(18);
  Receive(Cmd::kSessionIdSeed, "", seed);
  // A notice without a uuid carries 0 and must not replace the seed 18.
  Receive(Cmd::kSessionIdSeed, "", SelfUUIDNotify());
  context_.Stop();
  // The seed fills the upper half and the counter goes on from the unseeded id, so the next id is
  // 18 * 2^32 + 1 = 77309411329.
  EXPECT_EQ(context_.CreateSessionID(), (int64_t{18} << 32) + 1);
}

TEST_F(Context, DeliversASessionIdOnceInTenMinutes) {
  const std::string binary("a\0b", 3);
  context_.Start();
  Deliver(context_, 1, "a", binary);
  clock_.Advance(10min);
  // An age of exactly ten minutes still counts as a repeat, and a different sender does not make
  // the id new.
  Deliver(context_, 1, "other");
  Deliver(context_, 2, "a");
  clock_.Advance(1ms);
  // One millisecond later id 1 is heard again, so the dropped repeat did not renew its age. Id 2
  // was first heard at ten minutes and is still held back.
  Deliver(context_, 1, "b");
  Deliver(context_, 2, "b");
  EXPECT_EQ(listener_.heard.TakeAll(), (Lines{"cmd 1 a " + binary, "cmd 2 a hi", "cmd 1 b hi"}));
}

TEST_F(Context, TheTimerAgesOutDeliveredIds) {
  context_.Start();
  Deliver(context_, 1, "a");
  // This send's expiry shows that the timer has run.
  context_.TrackSend(2, Cmd::kCmdV1, {"a"}, 1, nullptr, nullptr);
  clock_.Advance(11min);
  EXPECT_EQ(listener_.heard.TakeAll(3).back(), "end 2 [a] [a]");
  Deliver(context_, 1, "a");
  // A record still present would show up in the log as handled_ago. Its absence means that the
  // timer removed the record, rather than this delivery finding it too old.
  EXPECT_THAT(log_.Read(), AllOf(HasSubstr("After OnCmdArrive"), Not(HasSubstr("handled_ago"))));
}

TEST_F(Context, AServantForgetsDeliveredIdsWhenItMeetsAMaster) {
  ServantListener listener;
  TestContext servant(clock_, kKelvoContextServant);
  servant.servant_callback().add_servant_callback(&listener);
  servant.Start();
  // Meeting a peer that is no master keeps the ids, so the second round's command is dropped.
  // Meeting the master clears them, and the same id is heard from b.
  for (const bool master : {false, true}) {
    Deliver(servant, 1, "a");
    servant.Run([&] {
      servant.OnServantConnected("p", "", "x", kKelvoConnectionDirect, false, master, 0, 0, 0);
    });
  }
  Deliver(servant, 1, "b");
  EXPECT_EQ(listener.heard.TakeAll(),
            (Lines{"cmd 1 a hi", "joined p x", "joined p x", "cmd 1 b hi"}));
}

TEST(DuplicateFilterTest, AgesOutOldDeliveriesButNotRenewedOnes) {
  DuplicateFilter filter;
  filter.Record(1, 0min);
  filter.Record(2, 0min);
  filter.Record(3, 1min);
  // Id 2 now has an expired first record and a fresh second one; dropping the old must not take
  // the new along. Id 3 is exactly ten minutes old at the check and stays.
  filter.Record(2, 11min);
  filter.DropExpired(11min);
  EXPECT_EQ(filter.Age(1, 11min), std::nullopt);
  EXPECT_EQ(filter.Age(2, 11min), 0min);
  EXPECT_EQ(filter.Age(3, 11min), 10min);
}

TEST_F(Context, KeepsARecordOfEachParticipantUntilTheStop) {
  KelvoInternalContext::AdaptorTable adaptors;
  for (const auto& [uuid, ip, alive] : {std::tuple{"eth0", "10.0.2.1", true},
                                        {"eth1", "10.0.2.2", true},
                                        {"eth2", "10.0.2.3", false},
                                        {"eth3", "10.0.3.1", true}}) {
    adaptors.ReplaceGet(uuid, uuid, ip, "255.255.255.0", "", kAdaptorWired, alive, 0);
  }
  context_.set_adaptors(adaptors);
  context_.Start();
  Join("b", std::string(1500, 'i'));
  KelvoConnectionInfo record;
  KelvoConnectionExtraInfo extra;
  ASSERT_EQ(context_.GetConnectionInfo("b", record), 0);
  // The 1500 characters are cut to the 1022 that the record holds.
  EXPECT_EQ(record.info.view(), std::string(1022, 'i'));
  EXPECT_EQ(record.type, kKelvoConnectionTurn);
  EXPECT_EQ(record.proto_ver, 305);
  EXPECT_EQ(context_.GetConnectionExtraInfo("b", extra), kErrorConnectionNotFound);

  StudentConnChange change;
  change.set_connection_type(kKelvoConnectionDirect);
  change.set_ip("10.0.2.9");
  Receive(Cmd::kStudentConnChange, "b", change);
  Join("a", "");
  EXPECT_EQ(listener_.heard.TakeAll().at(1), "moved b 1");
  EXPECT_EQ(context_.GetConnectionExtraInfo("b", extra), 0);
  EXPECT_EQ(extra.adaptor_uuid.view(), "eth1");
  std::array<KelvoConnectionInfo, 3> all;
  // The capacity limits how many records are written, so a short array gets one of the two. In the
  // full list b comes second although it joined first.
  EXPECT_EQ(context_.GetConnectionInfos(all.data(), 1), 1);
  EXPECT_EQ(context_.GetConnectionInfos(all.data(), all.size()), 2);
  EXPECT_EQ(all[1].ip.view(), "10.0.2.9");

  context_.Stop();
  EXPECT_EQ(context_.GetConnectionInfo("b", record), kErrorConnectionNotFound);
  // A failed lookup also resets the record passed in, which still held b's data from the earlier
  // call.
  EXPECT_EQ(record.type, kKelvoConnectionNone);
  EXPECT_EQ(context_.GetMasterConnectionInfo(record), 0);
}

TEST_F(Context, TheApplicationHearsOfADepartureHalfASecondLate) {
  context_.Start();
  Join("a", "");
  listener_.heard.TakeAll();
  ConnectionInfo left;
  left.set_status(kErrorHeartbeatTimeout);
  const Stopwatch watch;
  Receive(Cmd::kStudentDisconnected, "a", left);
  // The record goes at once; only the notice to the listener waits.
  EXPECT_TRUE(context_.GetAvailableConenctionInfos().empty());
  EXPECT_EQ(listener_.heard.Take(), "left a -51");
  // The clock of the context is never advanced here, so the delay runs in real time. The bound is
  // 499 and not 500 to allow for rounding.
  EXPECT_GE(watch.elapsed(), 499ms);
}

// The notice names a participant that bound a user id after it joined by that id, and gives the
// uuid under which it joined as well.
TEST_F(Context, ADepartureGoesUnderTheNameOfTheJoinAndFailsSendsUnderEitherName) {
  context_.Start();
  // In the first round the join used the uuid and in the second the user id, while the departure
  // always comes from "bob" and carries the uuid. The name heard follows the join.
  for (const std::string joined_as : {"uuid_b", "bob"}) {
    Join(joined_as, "");
    context_.TrackSend(1, Cmd::kCmdV1, {"uuid_b"}, 10, nullptr, nullptr);
    context_.TrackSend(2, Cmd::kCmdV1, {"bob"}, 10, nullptr, nullptr);
    listener_.heard.TakeAll();
    ConnectionInfo left;
    left.set_uuid("uuid_b");
    Receive(Cmd::kStudentDisconnected, "bob", left);
    // Sends under both names fail before the departure is heard. The notice sets no status, and
    // the listener gets -4.
    EXPECT_EQ(listener_.heard.TakeAll(5),
              (Lines{"failed 1 uuid_b -4", "end 1 [uuid_b] [uuid_b]", "failed 2 bob -4",
                     "end 2 [bob] [bob]", "left " + joined_as + " -4"}));
    EXPECT_TRUE(context_.GetAvailableConenctionInfos().empty());
  }
}

TEST_F(Context, CommandThatFindsTheListenersClearedForAStopIsNeitherConfirmedNorHeard) {
  context_.Start();
  EXPECT_TRUE(Deliver(context_, 1, "a"));
  context_.ClearListeners();
  // Without a confirmation the command must not be recorded as delivered either; that is what lets
  // id 2 be heard after the restart.
  EXPECT_FALSE(Deliver(context_, 2, "a"));
  EXPECT_THAT(log_.Read(), HasSubstr("OnCmdArrive dropped while stopping, sid = 2, from = a"));
  // The host heard this one before the clear, and hears it no second time.
  EXPECT_TRUE(Deliver(context_, 1, "a"));
  context_.Stop();

  // Clearing took the listener out of the list, and a new start does not bring it back.
  context_.master_callback().add_master_callback(&listener_);
  context_.Start();
  EXPECT_TRUE(Deliver(context_, 2, "a"));
  EXPECT_EQ(listener_.heard.TakeAll(), (Lines{"cmd 1 a hi", "cmd 2 a hi"}));
}

TEST_F(Context, ListenersMayChangeTheListOrThrow) {
  MasterListener late;
  // This runs while the context is calling its listeners, so the list changes under the call. The
  // one added meanwhile first hears the next event, and the exception must not end the context's
  // thread.
  listener_.react = [&](const std::string&) {
    context_.master_callback().clear_master_callback();
    context_.master_callback().add_master_callback(&late);
    throw std::runtime_error("from the host");
  };
  context_.Start();
  Deliver(context_, 1, "a");
  Deliver(context_, 2, "a");
  EXPECT_EQ(listener_.heard.TakeAll(), Lines{"cmd 1 a hi"});
  EXPECT_EQ(late.heard.TakeAll(), Lines{"cmd 2 a hi"});
}

TEST_F(Context, ListenersMayBeChangedFromAnotherThreadWhileEventsRun) {
  TestContext servant(clock_, kKelvoContextServant);
  context_.Start();
  servant.Start();
  std::atomic<bool> done = false;
  std::thread changer([&] {
    MasterListener master_listener;
    ServantListener servant_listener;
    // The flag is tested only after both lists have been cleared, so the loop never ends with its
    // local listeners still registered.
    while (!done) {
      context_.master_callback().add_master_callback(&master_listener);
      servant.servant_callback().add_servant_callback(&servant_listener);
      context_.master_callback().clear_master_callback();
      servant.servant_callback().clear_servant_callback();
    }
  });
  for (int sid = 1; sid <= 100; ++sid) {
    Deliver(context_, sid, "a");
    Deliver(servant, sid, "a");
  }
  done = true;
  changer.join();

  // How many of the hundred commands reached this listener depends on when the other thread first
  // cleared the list, so they are discarded and the listener is added anew.
  listener_.heard.TakeAll();
  context_.master_callback().add_master_callback(&listener_);
  Deliver(context_, 101, "a");
  EXPECT_EQ(listener_.heard.TakeAll(), Lines{"cmd 101 a hi"});
}

TEST(Listeners, AMastersAreCalledOnceEachByAddress) {
  std::array<MasterListener, 3> listeners;
  std::string order;
  MasterCallbackManager manager;
  // Listener 2 is added twice but called once per event. Addresses rise with the index in an
  // array, so each of the two events adds "012".
  for (const int i : {2, 0, 1, 2}) {
    listeners[i].react = [&order, i](const std::string&) { order += std::to_string(i); };
    manager.add_master_callback(&listeners[i]);
  }
  manager.OnTokenInvalid("expired");
  manager.OnSendComplete(1, "a");
  EXPECT_EQ(order, "012012");
}

TEST(Listeners, AServantsOlderOnesComeFirstAndAVetoHidesTheRest) {
  std::array<ServantListener, 2> newer;
  OlderServantListener older;
  Lines order;
  ServantCallbackManager manager;
  // The newer listeners are called in the order they were added, here 1 before 0, while the older
  // one comes first although it is added last.
  for (const int i : {1, 0}) {
    newer[i].react = [&, i](auto& line) { order.push_back(fmt::format("{} {}", i, line)); };
    manager.add_servant_callback(&newer[i]);
  }
  older.react = [&](auto& line) { order.push_back("older " + line); };
  manager.add_servant_callback(&older);

  // Only -1 is a veto: with -2 the next listener is still asked and the result is 0. With -1
  // listener 0 hears nothing of "n", but the older one has already been told.
  newer[1].verdict = -2;
  EXPECT_EQ(manager.OnConnectionAvailable("m", kKelvoConnectionDirect), 0);
  newer[1].verdict = -1;
  EXPECT_EQ(manager.OnConnectionAvailable("n", kKelvoConnectionDirect), -1);
  manager.OnTokenInvalid("never heard");
  manager.OnConnectionClosed("n", kErrorStopped);
  EXPECT_EQ(order, (Lines{"older available", "1 available m", "0 available m", "older available",
                          "1 available n", "older closed -48"}));
}

TEST(Records, TextsAreCutAndCopiedDeeply) {
  KelvoMasterInfo record;
  record.uuid = std::string(70, 'u');
  record.master_code = std::string("code\0hidden", 11);
  KelvoMasterInfo copy;
  copy = record;
  // The source lies inside the buffer being written, so the assignment has to cope with the
  // overlap. Changing the original here also shows that the copy has a buffer of its own.
  record.master_code = record.master_code.buffer + 2;
  const KelvoMasterInfo& same = copy;
  copy = same;

  EXPECT_EQ(copy.uuid.view(), std::string(62, 'u'));
  EXPECT_EQ(copy.master_code.view(), "code");
  EXPECT_EQ(copy.master_code.length, 4u);
  // Bytes left over from the longer text are cleared: "code" becomes "de" followed by zeros, not
  // "dede".
  EXPECT_EQ(std::string(record.master_code.buffer, 5), std::string("de\0\0\0", 5));
}

// The data, file and stream plans that these multicast settings give.
Lines PlansOf(const std::string& settings) {
  GlobalState state;
  auto config = std::make_shared<ConfigManager>();
  EXPECT_TRUE(
      config->MergeConfigFromStr(R"({"remote_config":{"multicast_config":{)" + settings + "}}}"));
  state.init(config, {});
  // Drops the local share before the plans are made, so the state has to hold its own share of the
  // configuration.
  config.reset();
  state.ResetMulticastAddrs();

  Lines plans;
  for (const auto& plan : {state.data_plan(), state.file_plan(), state.stream_plan()}) {
    // A plan without groups gives a bare "|".
    plans.push_back(fmt::format("{}|{}", fmt::join(plan.multicast_ips, " "),
                                fmt::join(plan.unicast_ports, " ")));
  }
  return plans;
}

TEST(MulticastPlan, NumbersAllKindsThroughAndEndsAtTheFirstInvalidEntry) {
  // Groups are numbered through all three kinds: group n gets the address 239.8.7.n, from the last
  // two octets of the setting, and the port base + 2n - 1, so group 3 has 105. The file count of
  // 65537 yields one group, its remainder modulo 65536.
  EXPECT_EQ(PlansOf(R"("multicast_ip":"239.9.8.7","multicast_port":5,"unicast_port_base":100,
                       "data_group_count":2,"file_group_count":65537,"stream_group_count":1)"),
            (Lines{"239.8.7.1:5 239.8.7.2:5|101 103", "239.8.7.3:5|105", "239.8.7.4:5|107"}));
  // Too short an address falls back to 239.1.2.n. Group 3 would need port 65537, so the plan ends
  // after two of nine groups, and the stream kind after it gets none.
  EXPECT_EQ(PlansOf(R"("multicast_ip":"239.5","multicast_port":5,"unicast_port_base":65532,
                       "file_group_count":9,"stream_group_count":1)"),
            (Lines{"|", "239.1.2.1:5 239.1.2.2:5|65533 65535", "|"}));
  // The data groups use up 1 to 254, leaving 255 for the first file group. Number 256 does not fit
  // an octet, which ends the numbering for the stream kind too.
  EXPECT_THAT(PlansOf(R"("data_group_count":254,"file_group_count":300,"stream_group_count":1)"),
              testing::ElementsAre(testing::_, "239.1.2.255:28000|28609", "|"));
  // An invalid multicast port makes the very first entry invalid, so all three plans stay empty.
  EXPECT_EQ(PlansOf(R"("multicast_port":65536,"data_group_count":1)"), (Lines{"|", "|", "|"}));
}

}  // namespace
}  // namespace kelvo::test
