#include "framework/master/handshake.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include "common/rudp/zqrudp.h"
#include "common/socket_utils.h"
#include "common/utils.h"
#include "framework/master/kelvo_master_connection.h"
#include "framework/master/kelvo_master_network.h"
#include "framework/master/tcpturn/turn_connection.h"
#include "framework/master/waiting_links.h"
#include "master_fixture.h"
#include "memory_link.h"
#include "networking/net_protocols/key_exchange.h"
#include "support/log_file.h"
#include "support/unjoined_peer.h"

namespace kelvo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using MasterHandshake = MasterTest;

std::string HeaderBytes(OpType op, Cmd cmd, uint32_t body_size) {
  Header header(op, cmd);
  header.set_body_size(body_size);
  const Header::Bytes bytes = header.Serialize();
  return {bytes.begin(), bytes.end()};
}

uint32_t SeedIn(const Packages& greeting) {
  return PayloadOf<SelfUUIDNotify>(Only(Cmd::kSessionIdSeed, greeting).at(0)).uuid();
}

TEST_F(MasterHandshake, ClosesAReliableUdpLinkThatHasNotJoinedAtTheDeadline) {
  using namespace std::chrono_literals;
  // With one attempt, the port is the base or the one above.
  constexpr uint32_t kRudpBase = 24'000;
  Start(R"({"lan_config": {"rudp_port": 24000, "listen_attempts": 1}})");
  const uint32_t panel = SocketUtils::ParseIpv4(panel_.ip()).value();
  const rudp::UniqueSocket link = desk_.Run([&] {
    for (const uint32_t port : {kRudpBase, kRudpBase + 1}) {
      rudp::UniqueSocket socket(zqrudp_socket(0, 0, ZQRUDP_NO_RAW_SOCKET, /*is_server=*/0));
      if (zqrudp_connect(socket.get(), panel, port, /*timeout_ms=*/2000) == ZQRUDP_OK) {
        return socket;
      }
    }
    return rudp::UniqueSocket();
  });
  ASSERT_TRUE(link);
  const Stopwatch since_accept;
  char byte;
  int received = ZQRUDP_WOULD_BLOCK;
  while (received == ZQRUDP_WOULD_BLOCK &&
         since_accept.elapsed() < WaitingLinks::kJoinDeadline + 5s) {
    received = zqrudp_recv(link.get(), &byte, 1, /*timeout_ms=*/10, 0);
  }
  EXPECT_EQ(received, ZQRUDP_FAILED) << "it has ended";
  EXPECT_GE(since_accept.elapsed(), WaitingLinks::kJoinDeadline - 1s);
  EXPECT_LE(since_accept.elapsed(), WaitingLinks::kJoinDeadline + 500ms);
}

// A servant on a slow network has sent its key exchange and waits for the answer, while a crowd of
// silent links, more than may wait, comes in after it.
TEST_F(MasterHandshake, ANewcomerThatHasSpokenOutlastsSilentLinksThatCrowdTheDoor) {
  Start();
  WirePeer& newcomer = Peer("uuid_newcomer");
  OpenLink(newcomer);
  const auto port = htons(static_cast<uint16_t>(Addresses().at(0).port()));
  sockaddr_in master{.sin_family = AF_INET, .sin_port = port, .sin_addr{}, .sin_zero{}};
  inet_pton(AF_INET, panel_.ip().c_str(), &master.sin_addr);
  constexpr size_t kBeyond = 6;
  std::vector<Descriptor> crowd;
  for (size_t i = 0; i < WaitingLinks::kMaxWaiting + kBeyond; ++i) {
    crowd.emplace_back(desk_.Run([] { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }));
    ASSERT_EQ(
        connect(crowd.back().get(), reinterpret_cast<const sockaddr*>(&master), sizeof master), 0);
  }
  const auto ended = [&] { return std::ranges::count_if(crowd, HasEnded); };
  // One more than the crowd's excess, since the newcomer waits too.
  EXPECT_TRUE(WaitUntil([&] { return ended() == kBeyond + 1; }, 2s)) << ended();
  EXPECT_FALSE(PayloadOf<ConnectResp>(newcomer.RequestConnection().back()).has_error());
  newcomer.Sync();
}

TEST_F(MasterHandshake, GreetsANewcomerInOrderAndEnciphersAllAfterTheKeyExchange) {
  master_.SetMasterInfo("room 7", "panel");
  Start();
  WirePeer& a = Join("uuid_a");
  WirePeer& b = Peer("uuid_b");
  b.Dial(panel_.ip(), Addresses()[0].port());

  const CmdData keys = b.ExchangeKeys();
  const Packages greeting = b.RequestConnection();

  EXPECT_THAT(Codes({keys}), ElementsAre("2/5"));
  EXPECT_FALSE(keys.header().encrypted());
  ASSERT_THAT(Codes(greeting), ElementsAre("1/19", "1/97", "1/22", "1/24", "2/20"));
  for (const CmdData& package : greeting) EXPECT_TRUE(package.header().encrypted());
  EXPECT_EQ(PayloadOf<RemoteConfig>(greeting[1]).heartbeat_interval(), 200);
  std::vector<std::string> listed;
  for (const auto list = PayloadOf<BatchConnectionInfoNotify>(greeting[2]);
       const ConnectionInfo& entry : list.infos()) {
    listed.push_back(fmt::format("{} at {}, {}{}{}", entry.uuid(), entry.ip(), entry.info(),
                                 entry.maser() ? ", master" : "", entry.self() ? ", self" : ""));
  }
  EXPECT_THAT(listed, ElementsAre("u_teacher_of_the_test at 10.7.0.1, panel, master",
                                  "uuid_a at 10.7.0.2, info of uuid_a",
                                  "uuid_b at 10.7.0.2, info of uuid_b, self"));
  EXPECT_EQ(PayloadOf<MasterInfoNotify>(greeting[3]).master_code(), "room 7");
  EXPECT_EQ(PayloadOf<ConnectResp>(greeting[4]).teacher_id(), kMasterId);
  EXPECT_FALSE(PayloadOf<ConnectResp>(greeting[4]).has_error());

  EXPECT_EQ(a.Await(Cmd::kStudentConnected).body().sender(), "uuid_b");
  ASSERT_TRUE(application_.Hears("joined uuid_b: info of uuid_b"));
  KelvoConnectionExtraInfo extra;
  ASSERT_EQ(master_.context().GetConnectionExtraInfo("uuid_b", extra), 0);
  EXPECT_EQ(extra.adaptor_ip.view(), "10.7.0.1");
}

TEST_F(MasterHandshake, ServesAnOldServantThatExchangesNoKeys) {
  Start(R"({"remote_config": {"direct_connect": true}})");
  WirePeer& old = Peer("uuid_old");
  old.request.set_proto_ver(5);
  old.Dial(panel_.ip(), Addresses()[0].port());

  const Packages greeting = old.RequestConnection();

  ASSERT_THAT(Codes(greeting), ElementsAre("1/19", "1/98", "1/22", "1/24", "1/260", "2/20"));
  EXPECT_EQ(PayloadOf<NetworkReport>(greeting[1]).hbinterval(), 200u);
  EXPECT_EQ(greeting[3].header().seq(), 2u);
  EXPECT_FALSE(greeting[3].body().has_pri_seq());
  EXPECT_THAT(PayloadOf<DirectConnectAddrs>(greeting[4]).ports(),
              ElementsAre(Addresses()[0].port()));
}

TEST_F(MasterHandshake, ClosesALinkThatBreaksTheRules) {
  Start();
  ConnectReq stranger;
  stranger.set_uuid("stranger");
  const auto request = [](Cmd cmd, const std::string& payload) {
    return CmdData(OpType::kRequest, cmd, "", payload).Serialize();
  };
  const std::pair<const char*, std::string> cases[] = {
      {"unknown flag", std::string(Header::kSize, 'x')},
      {"largest length", HeaderBytes(OpType::kRequest, Cmd::kCmdV1, UINT32_MAX)},
      {"one byte too long", HeaderBytes(OpType::kRequest, Cmd::kCmdV1, kMaxBodySize + 1)},
      {"empty key exchange", HeaderBytes(OpType::kRequest, Cmd::kKeyExchange, 0)},
      {"key off the curve", MakeKeyExchange(OpType::kRequest, {}).Serialize()},
      {"empty request", HeaderBytes(OpType::kRequest, Cmd::kConnectReq, 0)},
      {"garbled request", request(Cmd::kConnectReq, "\xFF")},
      {"uuid of another form", request(Cmd::kConnectReq, SerializeMessage(stranger))},
  };
  for (const auto& [name, bytes] : cases) {
    WirePeer& peer = Peer("uuid_a");
    peer.Dial(panel_.ip(), Addresses()[0].port());
    peer.SendBytes(bytes);
    EXPECT_THAT(Codes(peer.AwaitClose()), IsEmpty()) << name;
  }
}

TEST_F(MasterHandshake, LeavesTheLinkOpenAfterWhatAnHonestServantMaySend) {
  Start();
  WirePeer& a = Peer("uuid_a");
  OpenLink(a);
  a.SendUnnumbered(CmdData(OpType::kHeartbeat, Cmd::kHeartbeat));
  CmdData under_another_key(OpType::kRequest, Cmd::kConnectReq, "", SerializeMessage(a.request));
  under_another_key.set_crypt_peerkey({});
  a.SendBytes(under_another_key.Serialize());

  const CmdData notice = a.Await(Cmd::kConnectionClose);
  EXPECT_EQ(notice.body().error_code(), kErrorBadConnectRequest);
  EXPECT_FALSE(notice.header().encrypted());
  a.request.set_reconnect(true);
  EXPECT_EQ(PayloadOf<ConnectResp>(a.RequestConnection().back()).error(), kErrorConnectRefused);
  a.request.set_reconnect(false);
  EXPECT_FALSE(PayloadOf<ConnectResp>(a.RequestConnection().back()).has_error());
  // A request repeated on the current link must not close it as the former one.
  a.RequestConnection();
  a.Sync();
}

TEST_F(MasterHandshake, ResendsUnacknowledgedCommandsAfterAReset) {
  Start();
  WirePeer& a = Join("uuid_a");
  WirePeer& b = Peer("uuid_b");
  OpenLink(b);
  const uint32_t seed = SeedIn(b.RequestConnection());
  b.Sync();
  a.Sync();
  b.acknowledges = false;
  for (const int sid : {11, 12, 13}) a.Send(Command(Cmd::kCmdV1, {"uuid_b"}, sid));
  a.Sync();
  const Packages first_time = b.Sync();

  b.Reset();
  b.request.set_reconnect(true);
  OpenLink(b);
  const Packages again = b.RequestConnection();

  ASSERT_THAT(Codes(again),
              ElementsAre("1/34", "1/34", "1/34", "1/19", "1/97", "1/6", "1/6", "2/20"));
  EXPECT_THAT(Outcomes(Cmd::kCmdV1Arrive, again),
              ElementsAre("uuid_a 11 0", "uuid_a 12 0", "uuid_a 13 0"));
  EXPECT_EQ(again[0].body().pri_seq(), first_time.at(0).body().pri_seq());
  EXPECT_EQ(SeedIn(again), seed);
  EXPECT_EQ(PayloadOf<StudentConnChange>(again[6]).ip(), panel_.ip());
  EXPECT_THAT(Codes(a.Sync()), ElementsAre("1/6"));
}

TEST_F(MasterHandshake, NormalCommandsWaitAcrossLinksForTheWindowAndThenAllArrive) {
  constexpr int kEach = 12;
  Start();
  WirePeer& a = Join("uuid_a");
  WirePeer& b = Join("uuid_b");
  b.acknowledges = false;
  for (const Cmd code : {Cmd::kCmdV1, Cmd::kBulkData}) {
    for (int sid = 1; sid <= kEach; ++sid) a.Send(Command(code, {"uuid_b"}, sid));
  }
  a.Sync();

  b.Reset();
  b.request.set_reconnect(true);
  OpenLink(b);
  const Packages again = b.RequestConnection();
  const Packages priority = Only(Cmd::kCmdV1Arrive, again);
  ASSERT_EQ(std::ssize(priority), kEach);
  EXPECT_THAT(Only(Cmd::kBulkData, again), IsEmpty());

  b.acknowledges = true;
  b.Acknowledge(priority.back());
  for (int sid = 1; sid <= kEach; ++sid) EXPECT_EQ(b.Await(Cmd::kBulkData).body().sid(), sid);
}

TEST_F(MasterHandshake, RefusesWhoeverLacksTheDeviceTokenAndNeverLogsIt) {
  const LogFile log_file;
  master_.set_logger(log_file.logger());
  Start();
  WirePeer& b = Join("uuid_b");
  ASSERT_EQ(Connect(SubChannelOf(b)), 0);

  const struct {
    const char* uuid;
    const char* parent;
    bool reconnect;
  } attempts[] = {{"uuid_b", nullptr, true},
                  {"uuid_b", nullptr, false},
                  {"uuid_new", "uuid_b", false},
                  {"uuid_b_stream", "uuid_b", true},
                  {"uuid_new", "", false},
                  {kMasterId, nullptr, false},
                  {KelvoMasterConnection::kUuid, nullptr, false}};
  for (const auto& attempt : attempts) {
    WirePeer& thief = Peer(attempt.uuid);
    thief.request.set_device_token("a guess");
    thief.request.set_reconnect(attempt.reconnect);
    if (attempt.parent) thief.request.set_parent_uuid(attempt.parent);
    EXPECT_EQ(Connect(thief), kErrorConnectRefused) << attempt.uuid;
  }

  EXPECT_THAT(Codes(b.Sync()), IsEmpty());
  master_.Stop();
  const std::string log = log_file.Read();
  EXPECT_THAT(log, HasSubstr("Get first connect req , uuid = uuid_b"));
  EXPECT_THAT(log, Not(HasSubstr(b.request.device_token())));
}

// What the master writes to a relay for its servants, which nobody reads here.
class RelayLink final : public FakeLink {
 public:
  int Send(const char* /*data*/, int /*len*/) override { return 1; }
};

// A link may close, by the join deadline, for want of descriptors or by its relay, while its
// connect request still waits behind others' packages. Nobody is there to join by it then.
TEST_F(MasterHandshake, AConnectRequestWhoseLinkClosedBeforeItWasHandledJoinsNobody) {
  Start();
  WirePeer& flooder = Join("uuid_f");
  // Each names every receiver a package may, none of whom is there, so the master is busy with
  // them for a while after they are written.
  std::vector<std::string> names;
  for (size_t i = 0; i < kMaxReceivers; ++i) names.push_back(fmt::format("{:x}", i));
  for (int64_t sid = 1; sid <= 40; ++sid) flooder.Send(Command(Cmd::kStream, names, sid, "x"));
  ASSERT_TRUE(flooder.Readable(kPatience));

  // As the master's session with a relay hands on each package that the relay passes.
  const std::shared_ptr<KelvoMasterNetwork> network = master_.context().master_network();
  const NetAdaptor adaptor("relay", panel_.ip(), "255.255.255.0", "", kAdaptorTurnRelay, true, 100);
  const auto relayed = [&](int64_t key, const std::string& uuid) {
    auto link =
        std::make_shared<TurnConnection>(master_.context().logger(), std::make_shared<RelayLink>(),
                                         key, panel_.ip(), "192.0.2.9", "4000");
    ConnectReq request;
    request.set_uuid(uuid);
    request.set_proto_ver(kProtocolVersion);
    request.set_info(uuid);
    const std::string bytes =
        CmdData(OpType::kRequest, Cmd::kConnectReq, "", SerializeMessage(request)).Serialize();
    link->OnRead(bytes, [&](std::string_view package) {
      network->HandleNetMessage(adaptor, link, package.data(), static_cast<int>(package.size()));
    });
    return link;
  };
  relayed(1, "uuid_gone")->Close();
  const auto stays = relayed(2, "uuid_stays");

  // The requests are handled in the order they came.
  ASSERT_TRUE(application_.Hears("joined uuid_stays: uuid_stays"));
  EXPECT_FALSE(application_.Hears("joined uuid_gone: uuid_gone", Duration::zero()));
}

TEST_F(MasterHandshake, RefusesToResumeAClosedConnection) {
  Start();
  WirePeer& b = Join("uuid_b");
  b.SendUnnumbered(CmdData(OpType::kRequest, Cmd::kConnectionClose));
  b.AwaitClose();
  b.request.set_reconnect(true);
  EXPECT_EQ(Connect(b), kErrorConnectRefused);

  ASSERT_TRUE(application_.Hears("left uuid_b with -4"));
  b.request.set_reconnect(false);
  EXPECT_EQ(Connect(b), 0);
}

TEST_F(MasterHandshake, AQueryUnderAnotherUuidGivesNoPowerOverThatServant) {
  Start();
  WirePeer& a = Join("uuid_a");
  WirePeer& b = Join("uuid_b");
  WirePeer& impostor = Peer("uuid_b");
  impostor.request.set_query_flag(true);
  ASSERT_EQ(Connect(impostor), 0);
  EXPECT_EQ(PayloadOf<MasterInfoNotify>(impostor.Await(Cmd::kMasterInfoNotify)).uuid(), kMasterId);

  CmdData forged = Command(Cmd::kCmdV1, {"uuid_a"});
  forged.body().set_pri_seq(1);
  impostor.SendBytes(forged.Serialize());
  impostor.SendBytes(HeaderBytes(OpType::kRequest, Cmd::kCmdV1, 1) + "\xFF");
  impostor.SendBytes(HeaderBytes(OpType::kRequest, Cmd::kConnectionClose, 0));
  impostor.SendBytes(HeaderBytes(OpType::kHeartbeat, Cmd::kHeartbeat, 0));
  EXPECT_THAT(Codes(impostor.AwaitClose()), IsEmpty());

  EXPECT_THAT(Codes(a.Sync()), IsEmpty());
  b.Send(Command(Cmd::kCmdV1, {"uuid_a"}, 2));
  EXPECT_THAT(Codes(b.Sync()), ElementsAre("2/21"));
  EXPECT_THAT(Outcomes(Cmd::kCmdV1Arrive, a.Sync()), ElementsAre("uuid_b 2 0"));
}

TEST_F(MasterHandshake, ASubChannelSpeaksForItsParentUntilThatCloses) {
  Start();
  WirePeer& a = Join("uuid_a");
  WirePeer& b = Join("uuid_b");
  WirePeer& channel = SubChannelOf(a);
  ASSERT_EQ(Connect(channel), 0);

  channel.Send(Command(Cmd::kStream, {"uuid_b"}, 5));
  EXPECT_THAT(Codes(channel.Sync()), ElementsAre("2/21"));
  const Packages streamed = b.Sync();
  EXPECT_THAT(Codes(streamed), ElementsAre("1/39"));
  EXPECT_THAT(Outcomes(Cmd::kStreamArrive, streamed), ElementsAre("uuid_a 5 0"));

  master_.context().KickServant("uuid_a", kErrorStopped);
  a.AwaitClose();
  channel.Send(Command(Cmd::kStream, {"uuid_b"}, 6));
  EXPECT_THAT(Codes(channel.AwaitClose()), ElementsAre("1/23"));
  EXPECT_THAT(Only(Cmd::kStreamArrive, b.Sync()), IsEmpty());
}

// The handshake on its own: the master it speaks for is no more than its id and its record.
class LoneHandshake : public ::testing::Test, public MasterSelf {
 protected:
  static constexpr const char* kOwnId = "u_the_lone_master";

  std::string own_id() const override { return kOwnId; }
  CmdData MasterInfoNotice() override {
    MasterInfoNotify record;
    record.set_uuid(kOwnId);
    return CmdData(OpType::kRequest, Cmd::kMasterInfoNotify, "", SerializeMessage(record));
  }

  // What the handshake makes of `fields`, sent in the clear on the link.
  std::optional<JoinRequest> Receive(const ConnectReq& fields) {
    const std::string bytes =
        CmdData(OpType::kRequest, Cmd::kConnectReq, "", SerializeMessage(fields)).Serialize();
    Header header;
    header.Parse(bytes.data(), bytes.size());
    return handshake_.HandleConnectReq(NetAdaptor(), link_, header,
                                       std::string_view(bytes).substr(Header::kSize));
  }

  const std::shared_ptr<MemoryLink> link_ = std::make_shared<MemoryLink>();
  Handshake handshake_{/*logger=*/nullptr, *this};
};

TEST_F(LoneHandshake, AnswersAQueryWithTheMastersRecordAndHandsOnAJoin) {
  ConnectReq fields;
  fields.set_uuid("uuid_a");
  fields.set_query_flag(true);
  EXPECT_FALSE(Receive(fields).has_value());
  ASSERT_THAT(Codes(link_->written), ElementsAre("2/20", "1/24"));
  EXPECT_EQ(PayloadOf<ConnectResp>(link_->written[0]).teacher_id(), kOwnId);
  EXPECT_FALSE(PayloadOf<ConnectResp>(link_->written[0]).has_error());
  EXPECT_EQ(PayloadOf<MasterInfoNotify>(link_->written[1]).uuid(), kOwnId);

  link_->written.clear();
  fields.set_query_flag(false);
  const std::optional<JoinRequest> join = Receive(fields);
  ASSERT_TRUE(join.has_value());
  EXPECT_EQ(join->fields.uuid(), "uuid_a");
  EXPECT_THAT(link_->written, IsEmpty());
  handshake_.Respond(*join, /*admitted=*/false);
  ASSERT_THAT(Codes(link_->written), ElementsAre("2/20"));
  EXPECT_EQ(PayloadOf<ConnectResp>(link_->written[0]).error(), kErrorConnectRefused);
  EXPECT_FALSE(link_->IsClosed());

  fields.set_uuid("stranger");
  EXPECT_FALSE(Receive(fields).has_value());
  EXPECT_TRUE(link_->IsClosed());
}

}  // namespace
}  // namespace kelvo::test
