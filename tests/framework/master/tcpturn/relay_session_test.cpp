#include "framework/master/tcpturn/relay_session.h"

#include <gmock/gmock.h>

#include "kelvo/errors.h"
#include "recording_turn_host.h"
#include "support/fake_link.h"
#include "support/relay/relay_wire.h"

namespace kelvo::test {
namespace {

using core::Header;
using testing::ElementsAre;
using testing::IsEmpty;
using wire::Field;
using wire::Frame;
using Result = RecordingTurnHost::Result;

constexpr int64_t kKey = 5;

struct RecordingLink final : FakeLink {
  int Send(const char* data, int len) override {
    sent.append(data, len);
    return 1;
  }

  std::string sent;
};

struct Session {
  // Hands the session one frame, as the transport would.
  void Receive(const std::string& frame) {
    if (session.OnTcpHeader(frame.substr(0, Header::size())) < 0) {
      link->Close();
    } else {
      session.OnTcpPackage(frame);
    }
  }

  void LogIn() {
    Receive(wire::LoginAnswer("room", 200));
    Receive(wire::ServantAdded(kKey, "203.0.113.7", 4711));
  }

  std::vector<std::string> TakePackages() {
    std::vector<std::string> bytes;
    for (const auto& package : host.packages.TakeAll()) bytes.push_back(package.bytes);
    return bytes;
  }

  RecordingTurnHost host;
  const std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
  core::RelaySession session{host, {.turnid = "room", .ip = "198.51.100.1"}, link, nullptr};
};

std::string Package(std::string body) { return Frame{wire::kRequest, 33, std::move(body)}.bytes(); }

std::string HeaderAnnouncing(uint32_t body_size) {
  Header header(core::OpType::kRequest, core::Cmd::kTurnNotify);
  header.set_body_size(body_size);
  return {header.Serialize().data(), Header::size()};
}

std::string WithUnknownFlag(std::string frame) { return frame.replace(0, 1, "\x7f"); }

TEST(RelaySessionTest, ReportsEachLoginAnswerAndStaysConnected) {
  for (const auto& [retcode, error] :
       {std::pair{200, kErrorNone}, {401, kErrorMasterUnreachable}, {500, kErrorTurnFailed}}) {
    Session s;
    s.Receive(wire::LoginAnswer("named", retcode));
    EXPECT_THAT(s.host.results.TakeAll(), ElementsAre(Result{"named", error}));
    EXPECT_FALSE(s.link->IsClosed());

    s.Receive(wire::ServantAdded(kKey, "203.0.113.7", 4711));
    EXPECT_EQ(s.link->IsClosed(), retcode != 200) << "a notify needs a login";
  }
}

TEST(RelaySessionTest, ClosesTheLinkForAFrameThatBreaksTheProtocol) {
  const std::string garbage = "\xff\xff";
  const std::pair<std::string, bool> frames_that_close[] = {
      {WithUnknownFlag(Frame{wire::kHeartbeat, 0}.bytes()), true},
      {HeaderAnnouncing(core::kMaxBodySize + 1), true},
      {Frame{wire::kResponse, wire::kLogin}.bytes(), true},
      {Frame{wire::kResponse, wire::kLogin, garbage}.bytes(), true},
      {Frame{wire::kResponse, wire::kLogout, garbage}.bytes(), true},
      {Frame{wire::kResponse, wire::kNotify, Field(1, 200)}.bytes(), true},
      {Frame{wire::kRequest, wire::kNotify, garbage}.bytes(), true},
      {Frame{wire::kRequest, wire::kNotify, Field(1, 4)}.bytes(), true},
      {Frame{wire::kResponse, wire::kLogout, Field(1, 200)}.bytes(), false},
      {Frame{wire::kHeartbeatAck, 0, garbage}.bytes(), false},
      {wire::ServantData(kKey + 1, Package("from nobody")), false},
  };
  for (const auto& [frame, closes] : frames_that_close) {
    Session s;
    s.LogIn();
    s.Receive(frame);
    EXPECT_EQ(s.link->IsClosed(), closes) << testing::PrintToString(frame);
    EXPECT_THAT(s.TakePackages(), IsEmpty());
  }
}

TEST(RelaySessionTest, EchoesHeartbeatsAndClosesAfterFiveSilentPeriods) {
  Session s;
  EXPECT_EQ(s.link->GetTimeoutMilliSeconds(), 20'000);
  const auto stay_silent = [&](int periods) {
    for (int i = 0; i < periods; ++i) {
      s.session.OnTcpConnectionTimeout();
      s.link->AddTimeoutTimeAndActive();
    }
  };

  stay_silent(4);
  s.Receive(Frame{wire::kHeartbeat, 7, "ping", 9}.bytes());
  EXPECT_EQ(s.link->sent, (Frame{wire::kHeartbeatAck, 7, "ping", 9}.bytes()));
  stay_silent(4);
  EXPECT_FALSE(s.link->IsClosed());
  stay_silent(1);
  EXPECT_TRUE(s.link->IsClosed());
}

TEST(RelaySessionTest, CutsPackagesOutOfSlicesOfAnySize) {
  const std::string stream = Package("") + Package("first") + Package("") + Package("second");
  for (size_t size = 1; size <= stream.size(); ++size) {
    Session s;
    s.LogIn();
    for (size_t at = 0; at < stream.size(); at += size) {
      s.Receive(wire::ServantData(kKey, stream.substr(at, size)));
      // Naming a servant again must not cost it the bytes collected so far.
      s.Receive(wire::ServantAdded(kKey, "203.0.113.8", 1));
    }
    EXPECT_THAT(s.TakePackages(),
                ElementsAre(Package(""), Package("first"), Package(""), Package("second")));
  }
}

TEST(RelaySessionTest, BadPackageStopsOnlyThatServantAndIsReportedOnce) {
  const std::string largest = Package(std::string(1'024'000, 'x'));
  for (const std::string& bad :
       {HeaderAnnouncing(1'024'001), HeaderAnnouncing(UINT32_MAX), WithUnknownFlag(Package(""))}) {
    Session s;
    s.LogIn();
    s.Receive(wire::ServantAdded(kKey + 1, "203.0.113.8", 1));
    s.Receive(wire::ServantData(kKey, Package("before") + bad));
    s.Receive(wire::ServantData(kKey, largest + largest));
    EXPECT_TRUE(s.TakePackages() == std::vector{Package("before")});
    const auto refused = s.host.refused_links.TakeAll();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]->GetRemotePort(), "4711");

    s.Receive(wire::ServantData(kKey + 1, largest));
    EXPECT_TRUE(s.TakePackages() == std::vector{largest});
    EXPECT_FALSE(s.link->IsClosed());
  }
}

TEST(RelaySessionTest, RelayedLinkWrapsWhatIsSentUntilItIsClosedAndLeavesOnCloseOrWithItsServant) {
  Session s;
  s.LogIn();
  s.Receive(wire::ServantAdded(kKey + 1, "203.0.113.8", 1));
  const auto added = s.host.added_links.TakeAll();
  ASSERT_EQ(added.size(), 2u) << "each waits to join";
  EXPECT_EQ(s.session.servants(), 2u);

  s.Receive(wire::ServantData(kKey, Package("")));
  auto [adaptor, servant, bytes] = s.host.packages.Take().value();
  EXPECT_EQ(servant, added[0].lock());
  EXPECT_EQ(adaptor.type(), core::kAdaptorTurnRelay);
  EXPECT_EQ(adaptor.ip(), "198.51.100.1");
  EXPECT_EQ(servant->GetConnectionKey(), -1'000'000'005);
  EXPECT_EQ(servant->GetRemoteIp() + ':' + servant->GetRemotePort(), "203.0.113.7:4711");

  EXPECT_EQ(servant->Send("abc", 3), 1);
  servant->Close();
  EXPECT_TRUE(servant->IsClosed());
  EXPECT_EQ(servant->Send("def", 3), 0);
  EXPECT_EQ(s.link->sent, wire::ServantData(kKey, "abc"));
  EXPECT_FALSE(s.link->IsClosed());
  EXPECT_EQ(s.session.servants(), 1u) << "a closed link leaves the table";
  servant.reset();
  EXPECT_TRUE(added[0].expired());
  s.Receive(wire::ServantData(kKey, Package("")));
  EXPECT_THAT(s.TakePackages(), IsEmpty());

  EXPECT_FALSE(added[1].expired());
  s.Receive(wire::ServantGone(kKey + 1));
  EXPECT_TRUE(added[1].expired());
  EXPECT_EQ(s.session.servants(), 0u);
}

TEST(RelaySessionTest, LogoutClosesEveryRelayedLinkAndEmptiesTheTable) {
  Session s;
  s.LogIn();
  const std::shared_ptr<core::IConnection> servant = s.host.added_links.Take().value().lock();
  s.session.RequestLogout();
  EXPECT_TRUE(servant->IsClosed());
  EXPECT_EQ(s.session.servants(), 0u);
  servant->Close();
}

}  // namespace
}  // namespace kelvo::test
