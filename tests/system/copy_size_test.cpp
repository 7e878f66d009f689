// Whether the master's copy of a relayed command fits in one package depends on its receiver, whose
// uuid and key the copy carries. A command whose copy does not fit must end for its sender all the
// same. The sender here is a peer written from docs/protocol.md alone, so that it can write what
// the library's own SendCmd would refuse; the receiver is a real servant.
#include <gmock/gmock.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/node.h"
#include "support/relay/relay_wire.h"

namespace kelvo::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr uint16_t kStudentBind = 1;
constexpr uint16_t kConnectRequest = 4;
constexpr uint16_t kConnectResponse = 20;
constexpr uint16_t kAcknowledgement = 21;
constexpr uint16_t kCommand = 33;
constexpr uint16_t kArrival = 34;
constexpr uint16_t kConfirmation = 37;
constexpr uint16_t kStream = 38;
constexpr uint16_t kModuleCommand = 40;
constexpr uint16_t kModuleConfirmation = 48;
constexpr uint16_t kHeartbeat = 0xFFFF;
constexpr int kProtocolVersion = 305;

// The fields of a Body.
enum BodyField { kSender = 1, kTargets = 2, kMsg = 3, kSid = 4, kErrorCode = 5, kPriSeq = 7 };
constexpr uint8_t kBytesTag = kMsg << 3 | 2;

// What a Kelvo servant's uuid looks like: "uuid_" and 36 characters.
constexpr size_t kUuidLength = 41;
// A sid of the library's form, a seed of the wall clock's seconds above a counter: 9 bytes.
constexpr int64_t kFirstSid = int64_t{1'700'000'000} << 32;
// From a sender to a servant, both with ids of kUuidLength, a sid of 9 bytes and a priority
// number below 128: 106,954,752 less 28 for the cipher, 43 for each id, 5 for the tag and length
// of msg, 10 for the sid and 2 for the number.
constexpr size_t kLargestToAServant = 106'954'621;
// A large package may take a while under a sanitizer.
constexpr Duration kLargePatience = 90s;
// Where the largest are not carried, a copy well under the limit still shows that those that fit
// arrive whole, and those that do not fit are refused all the same.
constexpr size_t kFits = kCarryTheLargest ? kLargestToAServant : 1'000;

// A servant that joins without a key exchange, so that both directions of its link are plain. It
// has no thread of its own; what it waits for and does not get in time throws.
class PlainPeer {
 public:
  PlainPeer(const Host& host, std::string uuid) : host_(host), uuid_(std::move(uuid)) {}

  const std::string& uuid() const { return uuid_; }

  // Dials the master and reads up to its connect response.
  void Join(const MasterNode& master) {
    link_ = DialMaster(host_, master);
    // A ConnectReq with its uuid and proto_ver.
    const std::string request = wire::Field(1, uuid_) + wire::Field(7, kProtocolVersion);
    Write(wire::Frame{wire::kRequest, kConnectRequest, wire::Field(kMsg, request)}.bytes());
    const wire::Frame response = Await(kConnectResponse, wire::kResponse);
    // The error of the ConnectResp.
    if (wire::Message(wire::Message(response.body).texts[kMsg]).numbers[2] != 0) {
      throw std::runtime_error("the master refuses the peer");
    }
  }

  // Sends a command under the next priority number, with `text` as its msg.
  void Send(uint16_t cmd, std::string fields, std::string_view text = {}) {
    WriteAllButText(cmd, std::move(fields), text.size());
    Write(text);
  }

  // The same with a msg of Filled(`size`), which is made as it is written.
  void SendFilled(uint16_t cmd, std::string fields, size_t size) {
    WriteAllButText(cmd, std::move(fields), size);
    const std::string chunk(1 << 20, 'x');
    for (size_t left = size - 1; left > 0;) {
      const size_t part = std::min(left, chunk.size());
      Write(std::string_view(chunk).substr(0, part));
      left -= part;
    }
    Write("y");
  }

  // All that arrives until the master answers a heartbeat, by which time it has handled all that
  // was sent before.
  std::vector<wire::Frame> Sync(Duration limit = kPatience) {
    // A HeartBeatDelay of no delay, with the timestamp without which it is not answered.
    const std::string beat = wire::Field(1, 0) + wire::Field(2, ++heartbeats_);
    Write(wire::Frame{wire::kHeartbeat, kHeartbeat, wire::Field(kMsg, beat)}.bytes());
    std::vector<wire::Frame> arrived;
    for (const Stopwatch watch;;) {
      wire::Frame frame = Next(limit - watch.elapsed());
      if (frame.op == wire::kHeartbeatAck) return arrived;
      arrived.push_back(std::move(frame));
    }
  }

  // The next package with this code and op; those before it are dropped.
  wire::Frame Await(uint16_t cmd, uint8_t op = wire::kRequest, Duration limit = kPatience) {
    for (const Stopwatch watch;;) {
      wire::Frame frame = Next(limit - watch.elapsed());
      if (frame.cmd == cmd && frame.op == op) return frame;
    }
  }

 private:
  // Acknowledges a numbered command as it reads it.
  wire::Frame Next(Duration limit) {
    const Stopwatch watch;
    char header[wire::kHeaderSize];
    Read(header, sizeof header, limit);
    wire::Frame frame = wire::FrameOfHeader({header, sizeof header});
    Read(frame.body.data(), frame.body.size(), limit - watch.elapsed());
    const uint64_t pri_seq = wire::NumberIn(frame.body, kPriSeq);
    if (frame.op == wire::kRequest && (pri_seq != 0 || frame.seq != 0)) {
      wire::Frame ack{wire::kResponse, kAcknowledgement, "", frame.seq};
      if (pri_seq != 0) ack.body = wire::Field(kPriSeq, pri_seq);
      Write(ack.bytes());
    }
    return frame;
  }

  // The msg comes last, so that it can be written from where it lies.
  void WriteAllButText(uint16_t cmd, std::string fields, size_t text_size) {
    fields += wire::Field(kPriSeq, ++pri_seq_);
    fields += static_cast<char>(kBytesTag) + wire::Varint(text_size);
    Write(wire::HeaderBytes(wire::kRequest, cmd, fields.size() + text_size) + fields);
  }

  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = send(link_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (written <= 0) throw std::runtime_error("the master has closed the link");
      bytes.remove_prefix(static_cast<size_t>(written));
    }
  }

  void Read(char* out, size_t size, Duration limit) {
    for (const Stopwatch watch; size > 0;) {
      pollfd readable{.fd = link_.get(), .events = POLLIN, .revents = 0};
      const auto left = std::max(Duration{0}, limit - watch.elapsed());
      if (poll(&readable, 1, static_cast<int>(left.count())) != 1) {
        throw std::runtime_error("nothing came in time");
      }
      const ssize_t got = recv(link_.get(), out, size, 0);
      if (got <= 0) throw std::runtime_error("the master has closed the link");
      out += got;
      size -= static_cast<size_t>(got);
    }
  }

  const Host& host_;
  const std::string uuid_;
  Descriptor link_;
  uint64_t pri_seq_ = 0;
  uint64_t heartbeats_ = 0;
};

// A text of `size` bytes, at least one: 'x's, and a 'y' that shows where it ends. No copy of one
// that large need be held.
bool IsFilled(std::string_view text, size_t size) {
  return text.size() == size && text.back() == 'y' && text.find_first_not_of('x') == size - 1;
}

std::string Targets(const std::vector<std::string>& targets) {
  std::string fields;
  for (const std::string& target : targets) fields += wire::Field(kTargets, target);
  return fields;
}

// Each confirmation among `frames` as "sender sid error".
std::vector<std::string> Outcomes(uint16_t cmd, const std::vector<wire::Frame>& frames) {
  std::vector<std::string> outcomes;
  for (const wire::Frame& frame : frames) {
    if (frame.cmd != cmd || frame.op != wire::kRequest) continue;
    wire::Message body(frame.body);
    outcomes.push_back(body.texts[kSender] + ' ' +
                       std::to_string(static_cast<int64_t>(body.numbers[kSid])) + ' ' +
                       std::to_string(static_cast<int32_t>(body.numbers[kErrorCode])));
  }
  return outcomes;
}

class CopySizeTest : public testing::Test {
 protected:
  void SetUp() override {
    servant_.Join(master_);
    peer_.Join(master_);
    ASSERT_EQ(servant_.id().size(), kUuidLength);
    // A StudentBindRequest: any connection may bind a user id to another. The copy names its
    // receiver by uuid all the same, so a shorter name makes it no smaller.
    peer_.Send(kStudentBind, "", wire::Field(1, servant_.id()) + wire::Field(2, kShortName));
    peer_.Sync();
  }

  static constexpr const char* kShortName = "pupil";

  Lan lan_;
  MasterNode master_{lan_.AddHost("10.0.0.1/24")};
  ServantNode servant_{lan_.AddHost("10.0.0.2/24")};
  PlainPeer peer_{lan_.AddHost("10.0.0.3/24"), "uuid_5e1f0c2a-7d3b-4c8e-9a61-0b2d4f6e8a1c"};
};

// Whose host gets a case's command whole.
enum class Host { kNobody, kServant, kMaster };

// In the targets and the confirmations, "servant" and "self" stand for the servant's uuid and the
// peer's, and "master" for the master's id; "" names the teacher, here the master.
struct Case {
  const char* what;
  uint16_t cmd;
  std::vector<std::string> targets;
  size_t size;
  // What the peer hears for each receiver, as "listed error": from the master for one that the
  // copy cannot reach, from the receiver's host when it has taken the copy.
  std::vector<std::string> confirmations;
  Host delivered = Host::kNobody;
};

TEST_F(CopySizeTest, CommandWhoseCopyOutgrowsAPackageIsRefusedToItsSenderForThatReceiver) {
  std::vector<Case> cases = {
      // The servant's confirmation comes under each of its names.
      {"a command whose copy just fits",
       kCommand,
       {"servant"},
       kFits,
       {"servant 0", "pupil 0"},
       Host::kServant},
      {"one byte more, to the servant by either name, and to nobody",
       kCommand,
       {"servant", kShortName, "nobody"},
       kLargestToAServant + 1,
       {"servant -2", "pupil -2", "nobody -41"}},
      {"a module's command", kModuleCommand, {"servant"}, kLargestToAServant + 1, {"servant -2"}},
      // Dropped for that receiver, and its sender is not told; the link stays sound.
      {"a stream packet", kStream, {"servant"}, kLargestToAServant + 1, {}},
  };
  // The peer's own copy is plain, and so the smaller.
  if (kCarryTheLargest) {
    cases.push_back({"one byte more, beside a receiver whose copy fits",
                     kCommand,
                     {"servant", "self"},
                     kLargestToAServant + 1,
                     {"servant -2"}});
    // The master's own copy is no package. Its host confirms under the master's id, and under the
    // uuid of the connection that stands for it.
    cases.push_back({"one byte more, to the teacher",
                     kCommand,
                     {""},
                     kLargestToAServant + 1,
                     {"master 0", "u_kelvomasterconnection 0"},
                     Host::kMaster});
  }
  const std::string servant = servant_.id();
  const std::string master = master_.id();
  const auto id = [&](const std::string& name) {
    return name == "servant"  ? servant
           : name == "self"   ? peer_.uuid()
           : name == "master" ? master
                              : name;
  };

  int64_t sid = kFirstSid;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    ++sid;
    std::vector<std::string> targets;
    for (const std::string& target : test.targets) targets.push_back(id(target));
    peer_.SendFilled(test.cmd, Targets(targets) + wire::Field(kSid, sid), test.size);

    const uint16_t confirmation = test.cmd == kCommand ? kConfirmation : kModuleConfirmation;
    std::vector<wire::Frame> arrived = peer_.Sync(kLargePatience);
    std::vector<std::string> expected;
    for (const std::string& line : test.confirmations) {
      const size_t space = line.find(' ');
      expected.push_back(id(line.substr(0, space)) + ' ' + std::to_string(sid) +
                         line.substr(space));
    }
    // A host confirms once it has the whole copy, which may come after the heartbeat.
    Node* const host = test.delivered == Host::kServant  ? static_cast<Node*>(&servant_)
                       : test.delivered == Host::kMaster ? &master_
                                                         : nullptr;
    while (host != nullptr && Outcomes(confirmation, arrived).size() < expected.size()) {
      arrived.push_back(peer_.Await(confirmation, wire::kRequest, kLargePatience));
    }
    EXPECT_THAT(Outcomes(confirmation, arrived), ElementsAreArray(expected));

    size_t to_self = 0;
    for (const wire::Frame& frame : arrived) {
      if (frame.cmd != kArrival) continue;
      ++to_self;
      EXPECT_EQ(wire::TextIn(frame.body, kSender), peer_.uuid());
      EXPECT_TRUE(IsFilled(wire::TextIn(frame.body, kMsg), test.size)) << frame.body.size();
    }
    EXPECT_EQ(to_self, std::ranges::count(test.targets, "self"));
    if (host != nullptr) {
      const std::optional<Command> command = host->commands.Take(kLargePatience);
      ASSERT_TRUE(command);
      EXPECT_EQ(command->sid, sid);
      EXPECT_TRUE(IsFilled(command->data, test.size)) << command->data.size();
    }
  }

  // Nothing that was refused arrives later, and the servant's link has stayed sound.
  peer_.Send(kCommand, Targets({servant}) + wire::Field(kSid, ++sid), "small");
  EXPECT_THAT(Outcomes(kConfirmation, {peer_.Await(kConfirmation)}),
              ElementsAre(servant + ' ' + std::to_string(sid) + " 0"));
  const std::optional<Command> command = servant_.commands.Take();
  ASSERT_TRUE(command);
  EXPECT_EQ(command->data, "small");
  EXPECT_EQ(servant_.commands.size() + servant_.closed.size() + master_.commands.size(), 0u);
}

}  // namespace
}  // namespace kelvo::test
