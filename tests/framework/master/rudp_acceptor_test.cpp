#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <optional>
#include <stdexcept>

#include "common/header.h"
#include "common/messages.pb.h"
#include "framework/master/server/zq_rudp_acceptor.h"
#include "support/network.h"
#include "support/waiting.h"
#include "zq/kvlist.h"

namespace kelvo::test {
namespace {

using namespace core;
using Link = std::shared_ptr<IConnection>;

constexpr int kPort = 24'000;
constexpr int kPatienceMs = kPatience.count();
// In these tests a header is the size of its body in decimal digits.
constexpr int kHeaderSize = 10;

std::string HeaderFor(int64_t size) { return fmt::format("{:>10}", size); }
std::string Package(const std::string& body) { return HeaderFor(std::ssize(body)) + body; }

void Write(const rudp::UniqueSocket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int taken = zqrudp_send(socket.get(), bytes.data(), std::ssize(bytes), kPatienceMs, 0);
    ASSERT_GT(taken, 0);
    bytes.remove_prefix(taken);
  }
}

// Fewer than `count` bytes when the link ends first.
std::string Read(const rudp::UniqueSocket& socket, size_t count) {
  std::string bytes(count, '\0');
  for (size_t have = 0; have < count;) {
    const int received = zqrudp_recv(socket.get(), &bytes[have], count - have, kPatienceMs, 0);
    EXPECT_NE(received, ZQRUDP_WOULD_BLOCK);
    if (received < 0) return bytes.substr(0, have);
    have += received;
  }
  return bytes;
}

class RudpAcceptorTest : public testing::Test {
 protected:
  void Start() {
    const TcpAcceptorOption option{
        .ip = "0.0.0.0",
        .port = std::to_string(kPort),
        .on_accepted =
            [this](const Link& link) {
              if (refuse_next_.exchange(false)) throw std::runtime_error("refused");
              accepted_.Push(link);
            },
        .events = {.on_header = [](const Link&, const char* data,
                                   int len) { return std::stoi(std::string(data, len)); },
                   .on_package = [this](const Link&, const char* data,
                                        int len) { packages_.Push(std::string(data, len)); },
                   .on_timeout = {},
                   .on_closed = [this](const Link& link) { closed_.Push(link); },
                   .on_written = {}},
        .header_size = kHeaderSize,
        .poller = {}};
    acceptor_.emplace(
        option, [](const std::string&) { return NetAdaptor(); }, nullptr, "");
    ASSERT_TRUE(acceptor_->Start());
  }

  static rudp::UniqueSocket Dial() {
    rudp::UniqueSocket socket(zqrudp_socket(0, 0, ZQRUDP_NO_RAW_SOCKET, /*is_server=*/0));
    EXPECT_EQ(zqrudp_connect(socket.get(), INADDR_LOOPBACK, kPort, kPatienceMs), ZQRUDP_OK);
    return socket;
  }

  // Plays the servant's side of a punch. Returns its end of the new link. A servant that does not
  // announce the punch has it begun by its first command.
  rudp::UniqueSocket Punch(const std::string& uid, bool announce = true) {
    NatRequest request{
        .uid = uid, .key = {}, .stun_server = "", .local_ports = {26'000, 1000}, .answer = {}};
    const auto puncher = std::make_shared<nat::Puncher>(
        nat::Puncher::Side::kClient, [&](int, int message, int, zq_kvlist* list, zq_kvlist*) {
          if (message == ZQNAT_MSG_SEND_CMD) acceptor_->RecvZqNatCmd(request, KvListText(list));
        });
    request.answer = [puncher](const std::string&, const std::string& bytes) {
      RudpNatInfo info;
      info.ParseFromString(bytes);
      puncher->PutCommand(info.text());
    };
    if (announce) acceptor_->RecvZqNatCmd(request, nat::kStartNatText);
    EXPECT_TRUE(puncher->CreateForSession("", request.local_ports, std::nullopt));
    nat::Puncher::Path path = puncher->Punch();
    puncher->Release();
    EXPECT_EQ(zqrudp_connect(path.socket.get(), path.ip, path.port, kPatienceMs), ZQRUDP_OK);
    return std::move(path.socket);
  }

  size_t SocketsOnPorts(uint32_t first, uint32_t last) const {
    const std::string command =
        fmt::format("ss -Huan 'sport >= :{} and sport <= :{}'", first, last);
    return std::ranges::count(host_.Shell(command), '\n');
  }

  Lan lan_;
  const Host& host_ = lan_.AddHost("10.0.0.1/24");
  const Host::Visit visit_ = host_.Enter();
  const rudp::CoreReference core_;
  // Makes the next accept callback throw.
  std::atomic<bool> refuse_next_ = false;
  Inbox<Link> accepted_;
  Inbox<Link> closed_;
  Inbox<std::string> packages_;
  std::optional<RudpAcceptor> acceptor_;
};

TEST_F(RudpAcceptorTest, DeliversEveryPackageThatCameBeforeThePeerClosed) {
  Start();
  const std::vector<std::string> sent = {Package("one"), Package(""),
                                         Package(std::string(3 << 20, 'x')), Package("last")};
  Write(Dial(), sent[0] + sent[1] + sent[2] + sent[3] + HeaderFor(9) + "cut off");
  EXPECT_TRUE(packages_.TakeAll(sent.size()) == sent);
  const Link link = accepted_.Take().value();
  EXPECT_EQ(link->GetRemoteIp(), "127.0.0.1");
  EXPECT_TRUE(WaitUntil([&] { return link.use_count() == 1; }));
  EXPECT_EQ(packages_.size(), 0u);
}

TEST_F(RudpAcceptorTest, RefusedOrOversizedHeaderOrAnExceptionClosesTheLink) {
  Start();
  const std::string throws(kHeaderSize, '?');
  for (const std::string& header : {HeaderFor(-1), HeaderFor(int64_t{kMaxBodySize} + 1), throws}) {
    const rudp::UniqueSocket socket = Dial();
    Write(socket, header + Package("behind it"));
    EXPECT_EQ(Read(socket, 1), "");
  }
  EXPECT_EQ(packages_.size(), 0u);
}

TEST_F(RudpAcceptorTest, BacklogLeavesInOrderAndTheLastWordSurvivesTheClose) {
  Start();
  const rudp::UniqueSocket socket = Dial();
  const Link link = accepted_.Take().value();
  std::string sent;
  for (const char letter : {'a', 'b', 'c'}) {
    const std::string message(2 << 20, letter);
    ASSERT_EQ(link->Send(message.data(), std::ssize(message)), 1);
    sent += message;
  }
  EXPECT_GT(link->GetUnwrittenSize(), 0u);
  EXPECT_TRUE(Read(socket, sent.size()) == sent);
  EXPECT_EQ(link->GetUnwrittenSize(), 0u);

  link->Send("bye", 3);
  link->Close();
  EXPECT_EQ(link->Send("late", 4), 0);
  EXPECT_EQ(Read(socket, 100), "bye");
}

TEST_F(RudpAcceptorTest, LinkMayOutliveItsAcceptor) {
  Start();
  const rudp::UniqueSocket socket = Dial();
  const Link link = accepted_.Take().value();
  acceptor_.reset();
  EXPECT_EQ(Read(socket, 1), "");
  EXPECT_EQ(link->Send("late", 4), 0);
  EXPECT_TRUE(link->Close());
}

TEST_F(RudpAcceptorTest, PunchesUnannouncedAndWithoutAListenerAndANewPunchClosesTheFormerLink) {
  const rudp::UniqueSocket squatter(zqrudp_socket(0, kPort, ZQRUDP_NO_RAW_SOCKET, 1));
  Start();
  ASSERT_FALSE(acceptor_->IsInit());

  const rudp::UniqueSocket former = Punch("uuid_a");
  const Link former_link = accepted_.Take().value();
  EXPECT_EQ(former_link->GetRemoteIp(), "10.0.0.1");
  const rudp::UniqueSocket other = Punch("uuid_b", /*announce=*/false);
  const rudp::UniqueSocket latest = Punch("uuid_a");
  EXPECT_EQ(closed_.Take(), former_link);
  EXPECT_EQ(Read(former, 1), "");
  for (const auto* socket : {&other, &latest}) {
    Write(*socket, Package("here"));
    EXPECT_EQ(packages_.Take(), Package("here"));
  }
}

TEST_F(RudpAcceptorTest, ExceptionInTheAcceptCallbackCostsThatLinkAlone) {
  Start();
  const rudp::UniqueSocket kept = Dial();
  // Its accept comes after the dial.
  ASSERT_TRUE(accepted_.Take());
  refuse_next_ = true;
  EXPECT_EQ(Read(Dial(), 1), "");
  refuse_next_ = true;
  EXPECT_EQ(Read(Punch("uuid_a"), 1), "");
  const rudp::UniqueSocket punched = Punch("uuid_a");
  for (const auto* socket : {&kept, &punched}) {
    Write(*socket, Package("here"));
    EXPECT_EQ(packages_.Take(), Package("here"));
  }
}

TEST_F(RudpAcceptorTest, ReplacedPunchGivesItsPortBackAtOnce) {
  Start();
  for (const uint32_t port : {26'000, 26'010, 26'020}) {
    const NatRequest request{"uuid_a", std::nullopt, "", {port, 1}, [](auto&, auto&) {}};
    acceptor_->RecvZqNatCmd(request, nat::kStartNatText);
    // Well within the ten seconds after which the former punch would give up by itself.
    EXPECT_TRUE(WaitUntil(
        [&] {
          return SocketsOnPorts(26'000, port - 1) == 0 && SocketsOnPorts(port, port + 1) == 1;
        },
        5s));
  }
}

}  // namespace
}  // namespace kelvo::test
