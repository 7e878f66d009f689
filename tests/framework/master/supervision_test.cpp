#include "common/utils.h"
#include "framework/master/kelvo_master_network.h"
#include "master_fixture.h"
#include "memory_link.h"

namespace kelvo::test {
namespace {

using MasterSupervision = MasterTest;
using std::chrono::seconds;

TEST_F(MasterSupervision, ReportsThenDropsASilentServant) {
  Start(R"({"lan_config": {"heartbeat_interval": 1, "inactivity_count": 5}})");
  WirePeer& a = Join("uuid_a");
  WirePeer& silent = Join("uuid_silent");

  Packages departures;
  ASSERT_TRUE(WaitUntil([&] {
    departures = Only(Cmd::kStudentDisconnected, a.Sync());
    return !departures.empty();
  }));

  EXPECT_EQ(departures[0].body().sender(), "uuid_silent");
  EXPECT_EQ(PayloadOf<ConnectionInfo>(departures[0]).status(), kErrorHeartbeatTimeout);
  EXPECT_TRUE(application_.Hears("status uuid_a=0 uuid_silent=2"));
  EXPECT_TRUE(WaitUntil([&] {
    a.Sync();
    return application_.Hears("status uuid_a=0", 100ms);
  }));
  // While all stays well, the teacher hears nothing more.
  for (const Stopwatch watch; watch.elapsed() < 3 * ConnectionSupervisor::kInterval;) {
    a.Sync();
    EXPECT_FALSE(application_.Hears("status uuid_a=0", 200ms));
  }
  EXPECT_TRUE(application_.Hears("left uuid_silent with -51"));
  silent.AwaitClose();
}

TEST_F(MasterSupervision, AnswersHeartbeatsInTheClearAndReportsTheirDelays) {
  Start();
  WirePeer& a = Join("uuid_a");
  HeartBeatDelay beat;
  beat.set_delay(0);
  a.SendUnnumbered(CmdData(OpType::kHeartbeat, Cmd::kHeartbeat, "", SerializeMessage(beat)));
  beat.set_timestamp(77);
  const int64_t before = master_.GetCurrentTimeStamp();
  a.SendUnnumbered(CmdData(OpType::kHeartbeat, Cmd::kHeartbeat, "", SerializeMessage(beat)));
  a.SendUnnumbered(CmdData(OpType::kHeartbeat, Cmd::kHeartbeat, "", "\xFF"));

  const CmdData answer = a.Await(Cmd::kHeartbeat);
  EXPECT_FALSE(answer.header().encrypted());
  EXPECT_EQ(PayloadOf<HeartBeatAck>(answer).timestamp(), 77u);
  EXPECT_GE(static_cast<int64_t>(PayloadOf<HeartBeatAck>(answer).servertimestamp()), before);
  EXPECT_EQ(a.Await(Cmd::kHeartbeat).header().body_size(), 0u);

  for (int i = 0; i < 10; ++i) a.Sync(/*reported_delay_ms=*/300);
  EXPECT_TRUE(application_.Hears("status uuid_a=1"));
}

TEST_F(MasterSupervision, TakesOnlyAKnownAdaptorTypeFromAServant) {
  Start();
  WirePeer& a = Join("uuid_a");
  for (const int type : {3, 5, -1}) {
    ReportAdaptorType report;
    report.set_network_type(type);
    a.SendUnnumbered(
        CmdData(OpType::kRequest, Cmd::kReportAdaptorType, "", SerializeMessage(report)));
  }
  a.Sync();
  const auto& directory = master_.context().master_network()->master_dispatch().directory();
  EXPECT_EQ(directory.get_connection("uuid_a")->connection_info()->client_adaptor_type,
            kAdaptorWireless);
}

TEST_F(MasterSupervision, ALingeringKickClosesHalfASecondAfterItsNotice) {
  EXPECT_EQ(master_.context().KickServant("uuid_a", kErrorStopped), kErrorNotStarted);
  Start();
  WirePeer& a = Join("uuid_a");
  const Stopwatch watch;

  EXPECT_EQ(master_.context().KickServant("uuid_a", kErrorBadConnectRequest), 0);

  EXPECT_THAT(Outcomes(Cmd::kConnectionClose, a.AwaitClose()), ElementsAre(" 0 -10002", " 0 -4"));
  EXPECT_GE(watch.elapsed(), 499ms);
  EXPECT_LT(watch.elapsed(), 5s);
  EXPECT_TRUE(application_.Hears("left uuid_a with -4"));
}

// The network's parts on the test's own thread, with the time in its hands.
class MasterSweep : public ::testing::Test {
 protected:
  MasterSweep() {
    teacher_ = Admit("uuid_teacher");
    TeacherBindRequest request;
    request.set_user_id("teacher");
    CmdData bind(OpType::kRequest, Cmd::kTeacherBind, "", SerializeMessage(request));
    dispatch_.onClientMsgReceived(table_.Find("uuid_teacher"), bind, nullptr);
  }

  std::shared_ptr<MemoryLink> Admit(const std::string& uuid, AdaptorType way = kAdaptorGeneric) {
    const auto link = std::make_shared<MemoryLink>();
    JoinRequest request{.link = link, .arrival = {.adaptor_type = way}};
    request.fields.set_uuid(uuid);
    request.fields.set_proto_ver(kProtocolVersion);
    EXPECT_TRUE(admission_.Admit(request));
    table_.Find(uuid)->SetActive(start_);
    return link;
  }

  // Runs the pass of that moment, and returns the statuses that the teacher was sent.
  std::string SweepAt(seconds elapsed) {
    teacher_->written.clear();
    table_.Find("uuid_teacher")->SetActive(start_ + elapsed);
    supervisor_.CheckTimeout(start_ + elapsed);
    std::string statuses;
    for (const CmdData& cmd : Only(Cmd::kCongesReport, teacher_->written)) {
      for (const auto report = PayloadOf<CongesReport>(cmd);
           const Conges& entry : report.clients()) {
        statuses += std::to_string(entry.congesstatus());
      }
    }
    return statuses;
  }

  void ReportDelays(const std::string& uuid, Duration delay) {
    for (int i = 0; i < 10; ++i) table_.Find(uuid)->AddHBDelay(delay);
  }

  const zemba::TimePoint start_ = zemba::Clock::now();
  KelvoMasterContext context_;
  KelvoMasterDispatch dispatch_{context_};
  ConnectionTable table_{dispatch_, dispatch_.directory()};
  Admission admission_{context_.logger(), context_, context_.config(), table_, dispatch_};
  ConnectionSupervisor supervisor_{context_.logger(), context_.config(), table_,
                                   dispatch_.directory(), context_.GetGlobalState()};
  std::shared_ptr<MemoryLink> teacher_;
};

TEST_F(MasterSweep, DropsEachKindOfConnectionAtItsOwnLimit) {
  const struct {
    AdaptorType way;
    bool link_still_receives;
    seconds last_tolerated;
  } cases[] = {{kAdaptorGeneric, false, 24s},
               {kAdaptorTurnRelay, false, 45s},
               {kAdaptorGeneric, true, 30s},
               {kAdaptorTurnRelay, true, 60s}};
  for (const auto& [way, link_still_receives, last_tolerated] : cases) {
    SCOPED_TRACE(last_tolerated.count());
    const auto link = Admit("uuid_a", way);
    if (link_still_receives) link->SetTimeoutMilliSeconds(0);
    SweepAt(6s);
    EXPECT_EQ(SweepAt(6s), "");
    EXPECT_EQ(SweepAt(7s), "20");
    EXPECT_EQ(SweepAt(last_tolerated), "20");
    EXPECT_TRUE(table_.Find("uuid_a"));

    EXPECT_EQ(SweepAt(last_tolerated + 1s), "20");
    EXPECT_FALSE(table_.Find("uuid_a"));
    EXPECT_THAT(Outcomes(Cmd::kConnectionClose, link->written), ElementsAre(" 0 -51"));
    EXPECT_EQ(SweepAt(last_tolerated + 2s), "0");
    EXPECT_EQ(SweepAt(last_tolerated + 3s), "");
  }
}

TEST_F(MasterSweep, FlagsTheSessionWhenMoreThanAThirdIsCongested) {
  Admit("uuid_a");
  Admit("uuid_b");
  ReportDelays("uuid_a", 300ms);
  EXPECT_EQ(SweepAt(1s), "100");
  EXPECT_FALSE(context_.GetGlobalState().is_light_congestion());

  ReportDelays("uuid_b", 300ms);
  EXPECT_EQ(SweepAt(2s), "110");
  EXPECT_TRUE(context_.GetGlobalState().is_light_congestion());
  EXPECT_FALSE(context_.GetGlobalState().is_heavy_congestion());

  EXPECT_EQ(SweepAt(7s), "220");
  EXPECT_FALSE(context_.GetGlobalState().is_light_congestion());
  EXPECT_TRUE(context_.GetGlobalState().is_heavy_congestion());
}

TEST_F(MasterSweep, ARelayedServantGetsTheRelaysHeartbeatAndTheOfferOfADirectLink) {
  context_.config().Lock()->mutable_wan_config()->set_relay_heartbeat_interval(9);
  const auto link = Admit("uuid_a", kAdaptorTurnRelay);

  ASSERT_THAT(Codes(link->written), ElementsAre("1/19", "1/97", "1/22", "1/24", "1/260"));
  EXPECT_EQ(PayloadOf<RemoteConfig>(link->written[1]).heartbeat_interval(), 9);
  EXPECT_EQ(PayloadOf<ConnectionInfo>(teacher_->written.back()).connection_type(),
            kKelvoConnectionTurn);
}

TEST_F(MasterSweep, PassesOnOneAnnouncementInAnIntervalUnderTheLinksOwnAddress) {
  BroadCastNotify announcement;
  announcement.set_ip("10.0.0.1");
  announcement.set_port(1);
  announcement.set_data("content");
  std::set<std::string> ips;
  dispatch_.SendBroadCastToAll(announcement, ips);
  dispatch_.SendBroadCastToAll(announcement, ips);

  const Packages relayed = Only(Cmd::kBroadcastRelay, teacher_->written);
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_EQ(PayloadOf<BroadCastNotify>(relayed[0]).port(), 4000u);
  EXPECT_THAT(ips, ElementsAre("192.0.2.1"));

  EXPECT_TRUE(table_.Find("uuid_teacher")->IsKelvoBroadcastSent());
  dispatch_.ResetBroadcastState();
  dispatch_.SendBroadCastToAll(announcement, ips);
  EXPECT_EQ(Only(Cmd::kBroadcastRelay, teacher_->written).size(), 2u);
}

TEST_F(MasterSweep, KnowsABoundParticipantByBothIdsButCountsItUnderOne) {
  const ParticipantDirectory& directory = dispatch_.directory();
  EXPECT_TRUE(directory.IsUidOnline("teacher"));
  EXPECT_FALSE(directory.IsUidOnline("uuid_teacher"));
  EXPECT_FALSE(directory.get_connection_byuuid("teacher"));
  EXPECT_EQ(directory.GetConnectionNumber(), 1);
  for (const char* id : {"teacher", "uuid_teacher"}) {
    EXPECT_EQ(directory.GetConnUUID(id), "uuid_teacher");
    EXPECT_EQ(directory.GetUidProtoVer(id), kProtocolVersion);
  }
  EXPECT_EQ(directory.GetConnUUID("nobody"), "");
  EXPECT_TRUE(dispatch_.NeedLogClientActive("teacher"));
  EXPECT_FALSE(dispatch_.NeedLogClientActive("uuid_teacher"));
}

TEST_F(MasterSweep, AGracePeriodPutsOffTheSilenceLimits) {
  Admit("uuid_a");
  table_.Find("uuid_a")->SetActive(1000s);
  EXPECT_EQ(SweepAt(1000s), "");
  EXPECT_TRUE(table_.Find("uuid_a"));
  SweepAt(2000s);
  EXPECT_FALSE(table_.Find("uuid_a"));
}

TEST_F(MasterSweep, SendsToAllAndRepliesWithAnError) {
  const auto link = Admit("uuid_a");
  link->written.clear();
  CmdData cmd = Command(Cmd{120}, {});
  dispatch_.sendCmdToAll(cmd);
  dispatch_.reply(table_.Find("uuid_a"), cmd.header(), 404, "unknown");

  EXPECT_EQ(Only(Cmd{120}, teacher_->written).size(), 1u);
  ASSERT_THAT(Codes(link->written), ElementsAre("1/120", "2/120"));
  EXPECT_EQ(link->written[1].body().error_code(), 404);
  EXPECT_EQ(link->written[1].body().error_msg(), "unknown");
}

TEST_F(MasterSweep, AReceiverThatFallsFarBehindMissesStreamPacketsButNoCommand) {
  const auto slow = Admit("uuid_slow");
  slow->written.clear();
  teacher_->written.clear();
  slow->backlog = ReconnectableConnection::kMaxStreamBacklog;
  for (const Cmd code : {Cmd::kStream, Cmd::kCmdV1}) {
    CmdData cmd = Command(code, {"uuid_slow", "teacher"});
    dispatch_.onClientMsgReceived(table_.Find("uuid_teacher"), cmd, nullptr);
  }
  EXPECT_THAT(Codes(slow->written), ElementsAre("1/34"));
  EXPECT_THAT(Codes(teacher_->written), ElementsAre("1/39", "1/34"));
}

}  // namespace
}  // namespace kelvo::test
