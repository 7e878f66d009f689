// A master that nobody vouches for: discovery and joining are not authenticated, so any device on
// the LAN can play one. Whatever it sends, the host keeps its memory and hears only what is true.
#include <climits>
#include <thread>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include "common/header.h"
#include "common/messages.pb.h"
#include "common/proto_utils.h"
#include "framework/servant/participant_notices.h"
#include "networking/net_protocols/kelvo.pb.h"
#include "servant_fixture.h"
#include "support/resources.h"

namespace kelvo::test {
namespace {

using namespace core;
using testing::IsEmpty;
using testing::UnorderedElementsAreArray;

constexpr size_t kMiB = 1024 * 1024;
// What a package of 50 MB that the servant refuses may raise the peak by: it is read whole before
// its names are counted. The thread sanitizer's shadow adds some four times each byte touched.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kMostPeakRise = 600 * kMiB;
#else
constexpr size_t kMostPeakRise = 200 * kMiB;
#endif

std::string Frame(Cmd cmd, OpType op, size_t body_size) {
  Header header(op, cmd);
  header.set_body_size(static_cast<uint32_t>(body_size));
  const Header::Bytes bytes = header.Serialize();
  return std::string(bytes.begin(), bytes.end());
}

std::string Participants(const std::vector<ConnectionInfo>& entries) {
  BatchConnectionInfoNotify batch;
  for (const ConnectionInfo& entry : entries) *batch.add_infos() = entry;
  return SerializeMessage(batch);
}

// The same id, to tell the entries of a batch from those of single notices.
std::string InBatch(std::string uuid) {
  uuid.front() = 'B';
  return uuid;
}

ConnectionInfo Entry(std::string uuid, std::string info = "") {
  ConnectionInfo entry;
  entry.set_uuid(std::move(uuid));
  entry.set_info(std::move(info));
  return entry;
}

class UntrustedMasterTest : public ServantTest {
 protected:
  // Everything sent before it has been handled once this returns.
  void Sync(MasterLink& link) {
    link.Send(Request(Cmd::kCmdV1Arrive, {uuid_}, "sync", ++sid_));
    ASSERT_TRUE(events_.TakeIf([](const std::string& event) { return event == "sync"; }));
  }

  void Arrive(MasterLink& link, const std::string& uuid, const std::string& info = "") {
    link.Send(
        Request(Cmd::kStudentConnected, {uuid_}, SerializeMessage(Entry(uuid, info)), 0, uuid));
  }

  int64_t sid_ = 0;
};

// The master refuses a package that names more than it takes, and so does the servant, whatever the
// package's code; the room for such a list is given back once the link has ended.
TEST_F(UntrustedMasterTest, EndsALinkWhosePackageNamesMoreReceiversThanAMasterTakesAndRejoins) {
  constexpr size_t kNames = 25'000'000;
  constexpr size_t kNamesPerPiece = 512 * 1024;
  MasterLink link = Join();
  const size_t held_before = AllocatedBytes();
  ForgetPeakResident();
  const size_t peak_before = PeakResidentBytes();

  std::string piece;
  for (size_t i = 0; i < kNamesPerPiece; ++i) piece.append("\x12\x00", 2);
  link.SendBytes(Frame(Cmd::kCmdV1Arrive, OpType::kRequest, 2 * kNames));
  for (size_t sent = 0; sent < kNames; sent += kNamesPerPiece) {
    const size_t names = std::min(kNamesPerPiece, kNames - sent);
    if (!link.TrySendBytes(piece.substr(0, 2 * names))) break;
  }
  piece = std::string();

  MasterLink again = master_.Accept();
  again.Admit();
  again.Send(Request(Cmd::kCmdV1Arrive, {uuid_}, "after", 1));
  EXPECT_EQ(events_.Take(), "after");
  const size_t peak_rise = PeakResidentBytes() - peak_before;
  EXPECT_LT(peak_rise, kMostPeakRise) << peak_rise / kMiB << " MiB";
  EXPECT_TRUE(WaitUntil([&] { return AllocatedBytes() < held_before + 64 * kMiB; }))
      << (AllocatedBytes() - held_before) / kMiB << " MiB";
}

// An offer of a direct link names the master's own addresses, a handful. One of 50 MB, read whole,
// would hold a text for each of millions of empty addresses; the servant reads it no more than a
// master reads a message of a servant's.
TEST_F(UntrustedMasterTest, ReadsNoOfferOfADirectLinkLongerThanAMastersMessage) {
  constexpr size_t kAddresses = 25'000'000;
  constexpr size_t kAddressesPerPiece = 512 * 1024;
  MasterLink link = Join();
  ForgetPeakResident();
  const size_t peak_before = PeakResidentBytes();

  // The body holds nothing but the offer, as its msg.
  const size_t offer_size = 2 * kAddresses;
  std::string msg_field;
  {
    google::protobuf::io::StringOutputStream prefix(&msg_field);
    google::protobuf::io::CodedOutputStream coded(&prefix);
    coded.WriteTag(google::protobuf::internal::WireFormatLite::MakeTag(
        Body::kMsgFieldNumber,
        google::protobuf::internal::WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
    coded.WriteVarint64(offer_size);
  }
  link.SendBytes(
      Frame(Cmd::kTurnsrvConnectDirected, OpType::kRequest, msg_field.size() + offer_size) +
      msg_field);
  std::string piece;
  for (size_t i = 0; i < kAddressesPerPiece; ++i) piece.append("\x0a\x00", 2);
  for (size_t sent = 0; sent < kAddresses; sent += kAddressesPerPiece) {
    link.SendBytes(piece.substr(0, 2 * std::min(kAddressesPerPiece, kAddresses - sent)));
  }
  piece = std::string();
  Sync(link);

  const size_t peak_rise = PeakResidentBytes() - peak_before;
  EXPECT_LT(peak_rise, kMostPeakRise) << peak_rise / kMiB << " MiB";
}

// The master takes no id over its bound or with a NUL byte, nor a longer info, and so the servant
// takes no participant from it that has one: a host that gets ids as C strings would hear of a cut
// one as of someone else.
TEST_F(UntrustedMasterTest, TakesOnlyParticipantsWithinTheMastersBounds) {
  MasterLink link = Join();
  const std::string longest_id(kMaxIdBytes, 'i');
  const std::string longest_info(kMaxInfoBytes, 'n');
  struct Case {
    std::string uuid;
    std::string info;
    bool taken;
  };
  const Case cases[] = {
      {"u_other_a", "", true},
      {std::string("u_other_a\0x", 11), "", false},
      {std::string(kMaxIdBytes + 1, 'i'), "", false},
      {std::string(kMiB, 'i'), "", false},
      {longest_id, "", true},
      {"u_long_info", longest_info, true},
      {"u_longer_info", longest_info + "n", false},
      {"u_huge_info", std::string(8 * kMiB, 'n'), false},
  };

  std::vector<std::string> taken;
  std::vector<ConnectionInfo> batch;
  for (const Case& one : cases) {
    Arrive(link, one.uuid, one.info);
    batch.push_back(Entry(InBatch(one.uuid), one.info));
    if (one.taken) taken.push_back("participant " + one.uuid);
  }
  for (const Case& one : cases) {
    if (one.taken) taken.push_back("participant " + InBatch(one.uuid));
  }
  link.Send(Request(Cmd::kBatchConnectionInfo, {uuid_}, Participants(batch)));
  // A participant that the host never heard of does not leave either. Departures reach the host in
  // the order told, so the last one, of a participant that it knows, comes after any other.
  const auto leave = [&](const std::string& uuid) {
    link.Send(Request(Cmd::kStudentDisconnected, {uuid_}, SerializeMessage(Entry(uuid)), 0, uuid));
  };
  for (const Case& one : cases) {
    if (one.taken) continue;
    leave(one.uuid);
    leave(InBatch(one.uuid));
  }
  leave(cases[0].uuid);
  taken.push_back("left " + cases[0].uuid);

  EXPECT_THAT(events_.TakeAll(taken.size()), UnorderedElementsAreArray(taken));
}

TEST_F(UntrustedMasterTest, KeepsNoMoreParticipantsThanAMasterServes) {
  constexpr int kBatchEntries = 100'000;
  constexpr int kNotices = 400'000;
  tells_participants_ = false;
  MasterLink link = Join();
  const size_t held_before = AllocatedBytes();

  std::vector<ConnectionInfo> batch;
  for (int i = 0; i < kBatchEntries; ++i) batch.push_back(Entry("batch_" + std::to_string(i)));
  link.Send(Request(Cmd::kBatchConnectionInfo, {uuid_}, Participants(batch)));
  batch = {};
  for (int i = 0; i < kNotices; ++i) Arrive(link, "u_" + std::to_string(i));
  Sync(link);

  EXPECT_EQ(arrivals_, static_cast<int>(kMaxParticipants));
  const size_t rise = AllocatedBytes() - held_before;
  EXPECT_LT(rise, 64 * kMiB) << rise / kMiB << " MiB";
}

TEST_F(UntrustedMasterTest, GivesBackWhatAParticipantThatLeftHeld) {
  constexpr int kVisitors = 200'000;
  tells_participants_ = false;
  MasterLink link = Join();
  const size_t held_before = AllocatedBytes();

  for (int i = 0; i < kVisitors; ++i) {
    const std::string uuid = "u_" + std::to_string(i);
    Arrive(link, uuid);
    link.Send(Request(Cmd::kStudentDisconnected, {uuid_}, SerializeMessage(Entry(uuid)), 0, uuid));
  }
  Sync(link);

  EXPECT_EQ(arrivals_, kVisitors);
  ASSERT_TRUE(WaitUntil([&] { return departures_ == kVisitors; }));
  EXPECT_TRUE(WaitUntil([&] { return AllocatedBytes() < held_before + 16 * kMiB; }))
      << (AllocatedBytes() - held_before) / kMiB << " MiB";
}

// A master may list the room and then turn the servant away; the host, told of the participants
// first, as on any join, hears that they have left with it.
TEST_F(UntrustedMasterTest, AFailedJoinTellsTheHostThatEachParticipantItBroughtHasLeft) {
  const auto respond_with = [](std::optional<int> error) {
    return [=](MasterLink& link) { link.Respond(kVersionWithoutStreams, error); };
  };
  const std::pair<std::function<void(MasterLink&)>, const char*> responses[] = {
      {respond_with(kErrorConnectRefused), "refused"},
      {respond_with(12345), "an unknown code"},
      {respond_with(INT_MIN), "the least code"},
      {[](MasterLink& link) {
         link.Send(CmdData(OpType::kResponse, Cmd::kConnectResp, {}, "\xff"));
       },
       "a body that does not parse"},
  };
  for (const auto& [respond, what] : responses) {
    SCOPED_TRACE(what);
    ASSERT_EQ(servant_.Connect(RecordOf(master_).EncodeAddressToString(), ""), 0);
    MasterLink link = master_.Accept();
    link.ExchangeKeys();
    const std::string uuid = link.ReadRequest().uuid();
    ConnectionInfo self = Entry(uuid);
    self.set_self(true);
    ConnectionInfo master = Entry(kMasterId);
    master.set_maser(true);
    link.Send(Request(Cmd::kBatchConnectionInfo, {uuid},
                      Participants({master, self, Entry("u_a"), Entry("u_b")})));
    respond(link);

    const std::vector<std::string> events = events_.TakeAll(9);
    ASSERT_EQ(events.size(), 9u);
    // The departures come ahead of the failure.
    EXPECT_THAT(events.back(), testing::StartsWith("failed "));
    std::vector<std::string> arrived;
    std::vector<std::string> left;
    for (const std::string& event : events) {
      if (event.starts_with("participant ")) arrived.push_back(event.substr(12));
      if (event.starts_with("left ")) left.push_back(event.substr(5));
    }
    EXPECT_EQ(arrived.size(), 4u);
    EXPECT_THAT(left, UnorderedElementsAreArray(arrived));
    EXPECT_THAT(events_.TakeAll(1, 1s), IsEmpty());
  }
}

// Any whole package shows that a master is alive, while bytes that trickle in do so only for a
// while: a long command still moving is waited for, a body written a byte at a time is not.
TEST_F(UntrustedMasterTest, EndsALinkOnWhichNoWholePackageComesAndRejoins) {
  MasterLink link = Join();
  const Stopwatch since_last_package;
  link.SendBytes(Frame(Cmd::kCmdV1Arrive, OpType::kRequest, 1000));
  std::jthread trickle([&](std::stop_token stop) {
    while (!stop.stop_requested() && link.TrySendBytes("x")) std::this_thread::sleep_for(1s);
  });

  ASSERT_TRUE(master_.IsDialedWithin(60s));
  EXPECT_LT(since_last_package.elapsed(), 60s);
  trickle.request_stop();
  trickle.join();
  MasterLink again = master_.Accept();
  again.Admit();
  again.Send(Request(Cmd::kCmdV1Arrive, {uuid_}, "after", 1));
  EXPECT_EQ(events_.TakeIf([](const std::string& event) { return event == "after"; }), "after");
}

}  // namespace
}  // namespace kelvo::test
