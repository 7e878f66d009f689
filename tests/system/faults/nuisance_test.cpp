// Peers that take up a master's resources must not disturb its other servants.
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include "support/relay/relay_wire.h"
#include "support/resources.h"
#include "system/room.h"

namespace kelvo::test {
namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
constexpr uint16_t kConnectRequest = 4;
constexpr uint16_t kHeartbeat = 0xFFFF;
constexpr int kProtocolVersion = 305;
// The control link and the stream link.
constexpr size_t kLinksPerServant = 2;
// What `ss -p` puts before the processes that hold a socket.
constexpr std::string_view kOwner = "users:";

std::string Frame(wire::Op op, uint16_t cmd, const std::string& message) {
  return wire::Frame{op, cmd, wire::Field(3, message)}.bytes();
}

std::string JoinRequest(const std::string& uuid) {
  return Frame(wire::kRequest, kConnectRequest,
               wire::Field(1, uuid) + wire::Field(7, kProtocolVersion));
}

std::string InfoQuery() {
  return Frame(wire::kRequest, kConnectRequest, wire::Field(1, "u_curious") + wire::Field(11, 1));
}

std::string Heartbeat() { return Frame(wire::kHeartbeat, kHeartbeat, wire::Field(1, 0)); }

bool Write(const Descriptor& link, std::string_view bytes) {
  return send(link.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == std::ssize(bytes);
}

bool HasEnded(const Descriptor& link) {
  char byte;
  return recv(link.get(), &byte, 1, MSG_DONTWAIT) == 0;
}

class NuisanceTest : public RoomTest {
 protected:
  void SetUp() override {
    // Either side waits 8 s for a silent peer.
    master_.api().AddConfig(R"({"lan_config": {"heartbeat_interval": 1, "heartbeat_timeout": 8}})");
    alice_.Join(master_);
    bob_.Join(master_);
    // A servant dials its stream link only after it has joined, and what the tests measure has to
    // start with both of its links in place.
    ASSERT_TRUE(WaitUntil([&] { return AcceptedLinks() == 2 * kLinksPerServant; }));
    ExpectUndisturbedSession();
    heap_before_ = AllocatedBytes();
  }

  // The links that the master has taken in; it dials none itself. Until it accepts a link, no
  // process owns it.
  size_t AcceptedLinks() const {
    const std::string links = master_.host().Shell("ss -Htnp state established");
    size_t accepted = 0;
    for (size_t at = links.find(kOwner); at != std::string::npos; at = links.find(kOwner, at + 1)) {
      ++accepted;
    }
    return accepted;
  }

  Descriptor Dial() { return DialMaster(nuisance_, master_); }

  void ExpectUndisturbedSession() {
    EXPECT_TRUE(alice_.Confirmed(alice_.Send({bob_.id(), ""}, "hello")));
    EXPECT_TRUE(master_.Confirmed(master_.Send({alice_.id(), bob_.id()}, "hello")));
    EXPECT_EQ(alice_.closed.size() + bob_.closed.size() + master_.moves.size(), 0u);
  }

  // The servants share this heap, but what they keep is slight.
  size_t HeapGrowth() const { return std::max(AllocatedBytes(), heap_before_) - heap_before_; }

  size_t ReportedHeapGrowth() const {
    const size_t growth = HeapGrowth();
    std::cout << "the master's heap has grown by " << growth / kKiB << " KiB\n";
    return growth;
  }

  void ExpectHeapToShrinkAgain() {
    EXPECT_TRUE(WaitUntil([&] { return HeapGrowth() < 2 * kMiB; })) << HeapGrowth();
  }

  Host& nuisance_ = lan_.AddHost("10.0.0.66/24");
  size_t heap_before_ = 0;
};

TEST_F(NuisanceTest, ServantThatStopsReadingCostsWhatIsSentToItUntilItIsDropped) {
  constexpr size_t kCommands = 128;
  const std::string command(64 * kKiB, 'x');
  const std::string deaf = "u_deaf";
  const Descriptor link = Dial();
  ASSERT_TRUE(Write(link, JoinRequest(deaf)));
  ASSERT_TRUE(alice_.arrivals.TakeIf([&](const Participant& p) { return p.uuid == deaf; }));

  // Bob shares each command with it, and gets them all.
  for (size_t i = 0; i < kCommands; ++i) {
    const int64_t sid = (i % 2 == 0 ? static_cast<Node&>(alice_) : master_)
                            .Send({deaf, bob_.id()}, command, /*timeout_s=*/200);
    ASSERT_TRUE(bob_.commands.TakeIf([&](const Command& got) { return got.sid == sid; }));
    ASSERT_TRUE(Write(link, Heartbeat()));
  }
  ExpectUndisturbedSession();
  EXPECT_LT(ReportedHeapGrowth(), kCommands * command.size() * 3 / 2);

  EXPECT_EQ(master_.departures.Take(), (Report{deaf, kErrorHeartbeatTimeout}));
  for (Node* sender : std::initializer_list<Node*>{&alice_, &master_}) {
    const std::vector<SendEnd> ends = sender->ends.TakeAll(kCommands / 2);
    EXPECT_EQ(std::ranges::count(ends, std::vector{deaf}, &SendEnd::failed), kCommands / 2);
  }
  ExpectHeapToShrinkAgain();
  ExpectUndisturbedSession();
}

TEST_F(NuisanceTest, StrangerThatKeepsAskingAndNeverReadsIsCutOff) {
  // Each answer is thirty times as long as its question.
  master_.api().SetMasterInfo("", std::string(1000, 'i').c_str());
  std::string queries;
  for (int i = 0; i < 1000; ++i) queries += InfoQuery();

  const Descriptor link = Dial();
  while (HeapGrowth() < 32 * kMiB && Write(link, queries)) ExpectUndisturbedSession();
  EXPECT_LT(ReportedHeapGrowth(), 8 * kMiB);
  ExpectUndisturbedSession();
}

TEST_F(NuisanceTest, ThousandConnectionsThatNeverShakeHandsCostLittleAndAreClosed) {
  constexpr size_t kConnections = 1000;
  rlimit files;
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  // Nothing, half a header, and a header that promises a hundred megabytes.
  const std::string header = JoinRequest("u_late").substr(0, 9);
  const std::string openings[] = {"", header, header + std::string("\x06\0\0\0", 4) + "abc"};

  const std::map<int, std::string> opened = DescriptorTargets();
  const size_t descriptors = DescriptorCount();
  std::vector<Descriptor> links;
  for (size_t i = 0; i < kConnections; ++i) {
    ASSERT_TRUE(Write(links.emplace_back(Dial()), openings[i % std::size(openings)]));
  }
  // The master accepts in order, so it has them all once it has let this one in.
  ServantNode latecomer(lan_.AddHost("10.0.0.4/24"));
  latecomer.Join(master_);
  latecomer.Destroy();
  ExpectUndisturbedSession();
  EXPECT_LT(ReportedHeapGrowth(), kConnections * 32 * kKiB);

  EXPECT_TRUE(WaitUntil([&] { return std::ranges::all_of(links, HasEnded); }));
  links.clear();
  // The latecomer's host keeps one.
  EXPECT_TRUE(WaitUntil([&] { return DescriptorCount() <= descriptors + 1; }))
      << DescriptorsOpenedSince(opened);
  ExpectHeapToShrinkAgain();
  ExpectUndisturbedSession();
}

}  // namespace
}  // namespace kelvo::test
