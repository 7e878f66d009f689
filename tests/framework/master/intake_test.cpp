#include "common/utils.h"
#include "framework/master/admission.h"
#include "framework/master/command_intake.h"
#include "master_fixture.h"
#include "memory_link.h"

namespace kelvo::test {
namespace {

// Admission and the intake on their own: the session above them is no more than what it hears.
class LoneIntake : public ::testing::Test,
                   public MasterSelf,
                   public IntakeHost,
                   public MembershipListener,
                   public ReconnectListener,
                   public CommandSink {
 protected:
  std::string own_id() const override { return "u_the_lone_master"; }
  CmdData MasterInfoNotice() override { return CmdData(OpType::kRequest, Cmd::kMasterInfoNotify); }
  int64_t GetCurrentMilliSeconds() override { return 0; }
  void RecvZqNatCmd(const AbstractReconnectableConnection& /*connection*/,
                    const CmdData& /*cmd*/) override {}

  void onConnected(const ParticipantPtr& participant) override {
    heard.push_back("joined " + participant->GetOriginUUID());
  }
  void onConnectionClosed(const ParticipantPtr& participant, Departure /*departure*/) override {
    heard.push_back("left " + participant->GetOriginUUID());
  }
  void StartNAT(AbstractReconnectableConnection& /*connection*/) override {}
  void OnLogicConnectionReconnect(const ParticipantPtr& participant) override {
    heard.push_back("moved " + participant->GetOriginUUID());
  }
  void onClientMsgReceived(const ParticipantPtr& from, CmdData& cmd,
                           const SendNotify& /*notify*/) override {
    heard.push_back(from->GetOriginUUID() + " sent " + std::to_string(cmd.header().seq()));
  }

  std::shared_ptr<MemoryLink> Admit(const std::string& uuid, bool reconnect = false) {
    const auto link = std::make_shared<MemoryLink>();
    JoinRequest request{.link = link};
    request.fields.set_uuid(uuid);
    request.fields.set_proto_ver(kProtocolVersion);
    request.fields.set_reconnect(reconnect);
    EXPECT_TRUE(admission_.Admit(request));
    return link;
  }

  // `cmd` as it comes off `link`, from the servant that joined as `uuid`.
  void Receive(const std::shared_ptr<MemoryLink>& link, const std::string& uuid,
               const CmdData& cmd) {
    Receive(link, std::make_shared<const std::string>(uuid), cmd);
  }
  // The same with the one id text that a link gives all its packages.
  void Receive(const std::shared_ptr<MemoryLink>& link,
               const std::shared_ptr<const std::string>& uuid, const CmdData& cmd) {
    const std::string bytes = cmd.Serialize();
    InboundPackage package{.link = link, .uuid = uuid};
    package.header.Parse(bytes.data(), bytes.size());
    package.body = bytes.substr(Header::kSize);
    intake_.Handle(package);
  }

  std::vector<std::string> heard;
  ConfigManager config_;
  ParticipantDirectory directory_{config_, /*logger=*/nullptr};
  ConnectionTable table_{*this, directory_};
  Admission admission_{/*logger=*/nullptr, *this, config_, table_, *this};
  CommandIntake intake_{/*logger=*/nullptr, *this, table_, directory_, *this};
};

TEST_F(LoneIntake, PassesEachNumberOnOnceAndInOrderAndAcknowledgesEveryOne) {
  const auto link = Admit("uuid_a");
  for (const uint32_t number : {1, 2, 2, 4}) {
    CmdData cmd = Command(Cmd::kCmdV1, {"uuid_b"}, number);
    cmd.header().set_seq(number);
    Receive(link, "uuid_a", cmd);
  }

  EXPECT_THAT(heard, ElementsAre("joined uuid_a", "uuid_a sent 1", "uuid_a sent 2"));
  std::vector<uint32_t> acknowledged;
  for (const CmdData& ack : Only(Cmd::kMsgAck, link->written)) {
    acknowledged.push_back(ack.header().seq());
  }
  EXPECT_THAT(acknowledged, ElementsAre(1, 2, 2, 2));
}

TEST_F(LoneIntake, AfterAReconnectOnlyTheNewLinkSpeaksForTheServant) {
  const auto former = Admit("uuid_a");
  const auto latter = Admit("uuid_a", /*reconnect=*/true);
  CmdData cmd = Command(Cmd::kCmdV1, {"uuid_b"}, 1);
  cmd.header().set_seq(1);
  Receive(former, "uuid_a", cmd);
  Receive(latter, "uuid_a", cmd);

  EXPECT_THAT(heard, ElementsAre("joined uuid_a", "moved uuid_a", "uuid_a sent 1"));
  EXPECT_THAT(Only(Cmd::kMsgAck, former->written), IsEmpty());
  EXPECT_THAT(Codes(Only(Cmd::kMsgAck, latter->written)), ElementsAre("2/21"));
}

// Packages of one link carry one id text. What they find must follow the table all the same:
// nothing once the connection has left, and a newcomer under the same uuid after that.
TEST_F(LoneIntake, ALinksPackagesFindItsConnectionAsTheTableHasItNow) {
  const auto link = Admit("uuid_a");
  const auto id = std::make_shared<const std::string>("uuid_a");
  const auto command = [](uint32_t number) {
    CmdData cmd = Command(Cmd::kCmdV1, {"uuid_b"}, 1);
    cmd.header().set_seq(number);
    return cmd;
  };
  Receive(link, id, command(1));
  Receive(link, id, command(2));
  // As a task still under way might hold it.
  const LogicalConnectionPtr departed = table_.Find("uuid_a");
  table_.RemoveIf([](const ReconnectableConnection&) { return true; });
  Receive(link, id, command(3));
  // The departed link is closed and joins nobody again, but what it had sent may still come.
  const auto newcomer = Admit("uuid_a");
  Receive(newcomer, id, command(1));
  Receive(link, id, command(2));

  EXPECT_THAT(heard, ElementsAre("joined uuid_a", "uuid_a sent 1", "uuid_a sent 2", "left uuid_a",
                                 "joined uuid_a", "uuid_a sent 1"));
}

}  // namespace
}  // namespace kelvo::test
