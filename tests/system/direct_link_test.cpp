#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <algorithm>
#include <numeric>
#include <tuple>

#include "support/node.h"
#include "support/resources.h"
#include "support/scratch_dir.h"
#include "system/recording_module.h"

namespace kelvo::test {
namespace {

// Well below the limits of a punch, an accept and a connect, with room for a busy machine.
constexpr Duration kPromptly = 3s;
// The control link and the stream link.
constexpr size_t kLinks = 2;

const std::string kDirectConnect = R"({"remote_config":{"direct_connect":true}})";
// As nftables matches them.
const std::string kPunchedPorts = "udp sport 26000-27000 udp dport 26000-27000";
const std::string kRudpDatagrams = "meta l4proto udp @th,64,32 0xD24B5201";

size_t LineCount(const std::string& text) { return std::ranges::count(text, '\n'); }

size_t TcpLinks(const Host& host) { return LineCount(host.Shell("ss -Htn state established")); }

[[nodiscard]] bool MovesToUdp(const Host& host) {
  return WaitUntil([&] { return TcpLinks(host) == 0; });
}

// Drops the datagrams that reach a host and match, and notes which of its ports they were for.
class UdpTrap {
 public:
  UdpTrap(const Host& host, const std::string& match) : host_(host) {
    host.Shell(
        "nft 'add table ip faults; add set ip faults ports { type inet_service; flags dynamic; }'");
    host.DropIncoming(match + " add @ports { udp dport }");
  }

  // Each punch has a port of its own, so this counts punches.
  [[nodiscard]] bool Catches(size_t ports) const {
    return WaitUntil([&] {
      const std::string listing = host_.Shell("nft list set ip faults ports");
      return listing.find("elements") != std::string::npos &&
             std::cmp_greater_equal(std::ranges::count(listing, ',') + 1, ports);
    });
  }

 private:
  const Host& host_;
};

// Makes `host` the process's name server, which answers nothing.
class SilentNameServer {
 public:
  explicit SilentNameServer(const Host& host)
      : socket_(host.Run([] { return socket(AF_INET, SOCK_DGRAM, 0); })) {
    const sockaddr_in any{.sin_family = AF_INET, .sin_port = htons(53), .sin_addr{}, .sin_zero{}};
    EXPECT_EQ(bind(socket_.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    const std::string settings = files_.Write("resolv.conf", "nameserver " + host.ip() + "\n");
    EXPECT_EQ(mount(settings.c_str(), kSettings, nullptr, MS_BIND, nullptr), 0);
  }

  ~SilentNameServer() { umount(kSettings); }

  // Breaks the silence for one question, with `ip` as the address asked for.
  void Answer(uint32_t ip) const {
    char query[512];
    sockaddr asker;
    socklen_t length = sizeof asker;
    const ssize_t size =
        recvfrom(socket_.get(), query, sizeof query, MSG_DONTWAIT, &asker, &length);
    ASSERT_GT(size, 0);
    using namespace std::string_literals;
    std::string reply(query, size);
    // A response without error, of one question and one record.
    reply.replace(2, 6, "\x81\x80\0\1\0\1"s);
    // The name of the question, type A, class IN, a minute to live and four bytes.
    reply += "\xC0\x0C\0\1\0\1\0\0\0\x3C\0\4"s;
    for (const int shift : {24, 16, 8, 0}) reply += static_cast<char>(ip >> shift);
    sendto(socket_.get(), reply.data(), reply.size(), 0, &asker, length);
  }

  [[nodiscard]] bool IsAsked() const {
    char first;
    return WaitUntil([&] { return recv(socket_.get(), &first, 1, MSG_PEEK | MSG_DONTWAIT) > 0; });
  }

 private:
  static constexpr const char* kSettings = "/etc/resolv.conf";

  ScratchDir files_;
  Descriptor socket_;
};

std::vector<int> Numbers(const std::vector<Command>& commands) {
  std::vector<int> numbers;
  for (const Command& command : commands) numbers.push_back(std::stoi(command.data));
  return numbers;
}

// Whether the numbers are two ascending runs at most, interleaved.
bool InOrderWithinTwoClasses(const std::vector<int>& numbers) {
  int last[] = {-1, -1};
  return std::ranges::all_of(numbers, [&](int number) {
    int& run = last[number > last[0] ? 0 : 1];
    return number > std::exchange(run, number);
  });
}

class DirectLinkTest : public testing::Test {
 protected:
  void Start(const std::string& config = kDirectConnect) {
    master_.emplace(teacher_, config);
    servant_.emplace(student_, config);
    servant_->Join(*master_);
  }

  void StartOnUdp(const std::string& config = kDirectConnect) {
    const UdpTrap trap(student_, kPunchedPorts);
    Start(config);
    ASSERT_TRUE(trap.Catches(kLinks));
    student_.Heal();
    ASSERT_TRUE(MovesToUdp(student_));
    ExpectCommandsToCross();
  }

  void ExpectCommandsToCross() {
    EXPECT_TRUE(servant_->Confirmed(servant_->Send({master_->id()}, "up")));
    EXPECT_EQ(master_->commands.Take().value().data, "up");
    EXPECT_TRUE(master_->Confirmed(master_->Send({servant_->id()}, "down")));
    EXPECT_EQ(servant_->commands.Take().value().data, "down");
  }

  // TCP and RUDP are both direct links, so the application hears nothing of a move.
  void ExpectUndisturbedSession() {
    ExpectCommandsToCross();
    EXPECT_EQ(servant_->updated.size() + servant_->closed.size(), 0u);
    EXPECT_EQ(master_->departures.size(), 0u);
  }

  static void ExpectPromptStop(Node& node) {
    const Stopwatch watch;
    EXPECT_EQ(node.api().Stop(), 0);
    EXPECT_LT(watch.elapsed(), kPromptly);
  }

  void ExpectNothingLeft() {
    master_.reset();
    servant_.reset();
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads_; }, 2s)) << ThreadCount();
    EXPECT_EQ(DescriptorCount(), descriptors_);
  }

  Lan lan_;
  Host& teacher_ = lan_.AddHost("10.0.0.1/24");
  Host& student_ = lan_.AddHost("10.0.0.2/24");
  const size_t threads_ = ThreadCount();
  size_t descriptors_ = DescriptorCount();
  ModuleEvents at_master_;
  ModuleEvents at_servant_;
  std::optional<MasterNode> master_;
  std::optional<ServantNode> servant_;
};

TEST_F(DirectLinkTest, BothLinksMoveToUdpWhileEachCommandCrossesOnceAndInOrder) {
  constexpr int kCount = 1001;
  constexpr int kLarge = 20;
  constexpr uint32_t kTimeoutSeconds = 120;
  constexpr Duration kLargePatience = 60s;
  const std::string padding(10 << 20, 'x');
  const auto send_both_ways = [&](int number) {
    const std::string text = std::to_string(number) + (number == kLarge ? padding : "");
    servant_->Send({master_->id()}, text, kTimeoutSeconds);
    // The large one would hold up the master's part of the punch.
    master_->Send({servant_->id()}, std::to_string(number), kTimeoutSeconds);
  };

  // TCP gets stuck in the large command, so the move comes with a half-written one, with some that
  // wait behind it, and with some of the master's that have arrived but are not acknowledged.
  teacher_.DropIncoming("meta l4proto tcp meta length > 1000");
  const UdpTrap trap(student_, kPunchedPorts);
  // Heartbeats wait behind the large command, which is slow to cross under a sanitizer.
  Start(R"({"remote_config":{"direct_connect":true},
            "lan_config":{"heartbeat_interval":10,"heartbeat_timeout":15,"inactivity_count":20}})");
  ASSERT_TRUE(trap.Catches(kLinks));
  int number = 0;
  // Few, since the punch gives up after ten seconds.
  while (number < 2 * kLarge) send_both_ways(number++);
  student_.Heal();
  for (; number < kCount; std::this_thread::sleep_for(2ms)) send_both_ways(number++);
  // Should a slow machine miss the first punch, the next one is arranged over TCP.
  std::ignore = MovesToUdp(student_);
  teacher_.Heal();

  std::vector<int> all(kCount);
  std::iota(all.begin(), all.end(), 0);
  const std::vector<Command> up = master_->commands.TakeAll(kCount, kLargePatience);
  ASSERT_EQ(Numbers(up), all);
  EXPECT_TRUE(up[kLarge].data == std::to_string(kLarge) + padding);
  // What the master queues between two links takes the other send class, and leaves only when
  // nearly all the rest has been acknowledged.
  std::vector<int> down = Numbers(servant_->commands.TakeAll(kCount, kLargePatience));
  EXPECT_TRUE(InOrderWithinTwoClasses(down));
  std::ranges::sort(down);
  EXPECT_EQ(down, all);
  for (Node* node : std::initializer_list<Node*>{&*master_, &*servant_}) {
    EXPECT_EQ(std::ranges::count(node->outcomes.TakeAll(kCount), 0, &Outcome::error), kCount);
  }

  ASSERT_TRUE(MovesToUdp(student_));
  teacher_.DropIncoming("meta l4proto tcp");
  EXPECT_TRUE(master_->Confirmed(master_->Send({servant_->id()}, padding, kTimeoutSeconds),
                                 kLargePatience));
  EXPECT_TRUE(servant_->commands.Take().value().data == padding);
  RecordingModule::LoadInto(*master_, at_master_);
  RecordingModule::LoadInto(*servant_, at_servant_).SendStream("", "frame", /*at_once=*/false);
  EXPECT_EQ(at_master_.streams.Take().value().data, "frame");
  ExpectUndisturbedSession();
  ExpectNothingLeft();
}

TEST_F(DirectLinkTest, SessionStaysOnTcpWhileAllUdpIsDropped) {
  teacher_.DropIncoming("meta l4proto udp");
  const UdpTrap trap(student_, kPunchedPorts);
  student_.DropIncoming("meta l4proto udp");
  Start();
  ASSERT_TRUE(trap.Catches(kLinks));
  ExpectUndisturbedSession();

  ASSERT_TRUE(trap.Catches(kLinks + 1)) << "no second attempt";
  EXPECT_EQ(TcpLinks(student_), kLinks);
  ExpectUndisturbedSession();
}

TEST_F(DirectLinkTest, AttemptAfterAFailedConnectPunchesAnew) {
  const UdpTrap trap(teacher_, kRudpDatagrams);
  Start();
  ASSERT_TRUE(trap.Catches(kLinks + 1));
  teacher_.Heal();
  EXPECT_TRUE(MovesToUdp(student_));
  ExpectUndisturbedSession();
  ExpectNothingLeft();
}

TEST_F(DirectLinkTest, DeadUdpPathFallsBackToTcpWithoutLosingACommand) {
  StartOnUdp(R"({"remote_config":{"direct_connect":true},
                 "lan_config":{"heartbeat_interval":1,"inactivity_count":30}})");
  teacher_.DropIncoming(kPunchedPorts);
  ExpectUndisturbedSession();
  EXPECT_GT(TcpLinks(student_), 0u);
}

TEST_F(DirectLinkTest, ReasonOfAKickArrivesOverUdp) {
  constexpr int kReason = -1234;
  StartOnUdp();
  master_->api().KickServant(servant_->id().c_str(), kReason);
  EXPECT_EQ(servant_->closed.Take().value().value, kReason);
  ExpectNothingLeft();
}

TEST_F(DirectLinkTest, GoodbyeArrivesOverUdp) {
  // The master would need longer than the test's patience to notice a silence.
  StartOnUdp(R"({"remote_config":{"direct_connect":true},"lan_config":{"inactivity_count":30}})");
  const std::string id = servant_->id();
  ExpectPromptStop(*servant_);
  EXPECT_EQ(master_->departures.Take().value().id, id);
  ExpectNothingLeft();
}

TEST_F(DirectLinkTest, SilentNameServerHoldsUpNeitherTheSessionNorItsEnd) {
  const SilentNameServer name_server(lan_.AddHost("10.0.0.53/24"));
  descriptors_ = DescriptorCount();
  Start(R"({"remote_config":{"direct_connect":true},
            "wan_config":{"nat_stun_server_addr":"stun.example.:3478"}})");
  ASSERT_TRUE(name_server.IsAsked());
  const Stopwatch watch;
  ExpectUndisturbedSession();
  EXPECT_LT(watch.elapsed(), kPromptly);
  ExpectPromptStop(*servant_);
  ExpectPromptStop(*master_);
  ExpectNothingLeft();
}

TEST_F(DirectLinkTest, PunchAsksTheStunServerThatItsNameLeadsTo) {
  const SilentNameServer name_server(lan_.AddHost("10.0.0.53/24"));
  Host& stun = lan_.AddHost("10.0.0.9/24");
  const UdpTrap trap(stun, "udp dport 3478");
  student_.DropIncoming(kPunchedPorts);
  teacher_.DropIncoming(kPunchedPorts);
  Start(R"({"remote_config":{"direct_connect":true},
            "wan_config":{"nat_stun_server_addr":"stun.example.:3478"}})");
  for (size_t lookups = 0; lookups < 2 * kLinks; ++lookups) {
    ASSERT_TRUE(name_server.IsAsked());
    name_server.Answer(0x0A'00'00'09);
  }
  EXPECT_TRUE(trap.Catches(1));
}

struct Interruption {
  const char* name;
  // What the master is kept from hearing.
  std::string dropped;
  bool master_stops;

  friend void PrintTo(const Interruption& interruption, std::ostream* out) {
    *out << interruption.name;
  }
};

class InterruptedPunchTest : public DirectLinkTest,
                             public testing::WithParamInterface<Interruption> {};

TEST_P(InterruptedPunchTest, StopIsPromptAndLeavesNothing) {
  const UdpTrap trap(teacher_, GetParam().dropped);
  Start();
  ASSERT_TRUE(trap.Catches(kLinks));
  if (GetParam().master_stops) {
    ExpectPromptStop(*master_);
    const Stopwatch watch;
    EXPECT_TRUE(servant_->closed.Take());
    EXPECT_LT(watch.elapsed(), kPromptly);
    ExpectPromptStop(*servant_);
  } else {
    ExpectPromptStop(*servant_);
    ExpectPromptStop(*master_);
  }
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(EitherSide, InterruptedPunchTest,
                         testing::Values(Interruption{"MasterWhilePunching", kPunchedPorts, true},
                                         Interruption{"ServantWhilePunching", kPunchedPorts, false},
                                         Interruption{"MasterWhileAccepting", kRudpDatagrams, true},
                                         Interruption{"ServantWhileConnecting", kRudpDatagrams,
                                                      false}),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace kelvo::test
