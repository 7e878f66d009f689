// Any device on the network can open links to the master and never join with them. The master must
// bound what they cost it, and the servants that have joined must not notice.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <regex>

#include "support/unjoined_peer.h"
#include "system/room.h"

namespace kelvo::test {
namespace {

using namespace std::chrono_literals;

// The master's, for a link from its accept to its joining.
constexpr Duration kJoinDeadline = 20s;
// What it takes the master to close a link once it is due, and the peer to see it, sanitizers and
// all.
constexpr Duration kCloseSlack = 500ms;
// What the test promises the servants in the figures: joined links and commands undisturbed, a
// newcomer in, and no unjoined link past this.
constexpr Duration kLongestStay = 40s;
constexpr Duration kNewcomerJoins = 10s;
// A byte at a time, as slowly as a peer may go and still look alive.
constexpr Duration kTrickleInterval = 2s;

bool Write(const Descriptor& link, std::string_view bytes) {
  return send(link.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == std::ssize(bytes);
}

// Sets the process's soft limit of descriptors for as long as it lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &before_);
    rlimit limit = before_;
    limit.rlim_cur = soft;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &before_); }

 private:
  rlimit before_{};
};

class DoorTest : public RoomTest {
 protected:
  void SetUp() override {
    alice_.Join(master_);
    bob_.Join(master_);
    ExpectUndisturbedSession();
  }

  void ExpectUndisturbedSession() {
    EXPECT_TRUE(alice_.Confirmed(alice_.Send({bob_.id(), ""}, "hello")));
    EXPECT_TRUE(master_.Confirmed(master_.Send({alice_.id(), bob_.id()}, "hello")));
    EXPECT_EQ(alice_.closed.size() + bob_.closed.size() + master_.moves.size(), 0u);
  }

  // Unconnected sockets of the nuisance's host, numbered from `lowest` up. Above the master's
  // limit, they take none of the descriptors that it may have, as if the nuisance were another
  // machine.
  std::vector<Descriptor> SocketsFrom(int lowest, size_t count) const {
    const DescriptorLimit all(lowest + count + 1);
    std::vector<Descriptor> sockets;
    for (size_t i = 0; i < count; ++i) {
      const Descriptor low(
          nuisance_.Run([] { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }));
      sockets.emplace_back(fcntl(low.get(), F_DUPFD_CLOEXEC, lowest));
    }
    return sockets;
  }

  const Host& nuisance_ = lan_.AddHost("10.0.0.66/24");
};

// The end of each link, as the nuisance sees it, counted from `start`; nothing while it lasts.
class Lifetimes {
 public:
  explicit Lifetimes(const std::vector<Descriptor>& links) : links_(links), ends_(links.size()) {}

  // Notes what has ended since; tells whether all have.
  bool Look(const Stopwatch& start) {
    for (size_t i = 0; i < links_.size(); ++i) {
      if (!ends_[i] && HasEnded(links_[i])) ends_[i] = start.elapsed();
    }
    return std::ranges::all_of(ends_, [](const auto& end) { return end.has_value(); });
  }
  Duration longest() const {
    Duration longest{};
    for (const auto& end : ends_) longest = std::max(longest, end.value_or(Duration::max()));
    return longest;
  }

 private:
  const std::vector<Descriptor>& links_;
  std::vector<std::optional<Duration>> ends_;
};

TEST_F(DoorTest, LinkThatTricklesBeforeJoiningIsClosedAtTheJoinDeadline) {
  const Descriptor link = DialMaster(nuisance_, master_);
  const Stopwatch since_accept;
  ASSERT_TRUE(Write(link, PromisingHeader()));
  for (Stopwatch trickle;
       !HasEnded(link) && since_accept.elapsed() < kJoinDeadline + 4 * kCloseSlack;
       std::this_thread::sleep_for(10ms)) {
    if (trickle.elapsed() < kTrickleInterval) continue;
    trickle = Stopwatch();
    Write(link, "x");
  }
  EXPECT_TRUE(HasEnded(link));
  EXPECT_GE(since_accept.elapsed(), kJoinDeadline);
  EXPECT_LE(since_accept.elapsed(), kJoinDeadline + kCloseSlack);
  ExpectUndisturbedSession();
}

TEST_F(DoorTest, MoreLinksThanMayWaitToJoinMakeTheOldestGoAtOnce) {
  constexpr size_t kMayWait = 1024;
  constexpr size_t kBeyond = 6;
  std::vector<Descriptor> links = SocketsFrom(4 * kMayWait, kMayWait + kBeyond);
  const sockaddr_in master = EndpointOf(master_);
  for (const Descriptor& link : links) {
    ASSERT_EQ(connect(link.get(), reinterpret_cast<const sockaddr*>(&master), sizeof master), 0);
  }
  const auto ended = [&] { return std::ranges::count_if(links, HasEnded); };
  EXPECT_TRUE(WaitUntil([&] { return ended() == kBeyond; }, kCloseSlack)) << ended();
  for (size_t i = 0; i < kBeyond; ++i) EXPECT_TRUE(HasEnded(links[i])) << i;
  ExpectUndisturbedSession();
  EXPECT_EQ(ended(), kBeyond) << "the others wait their time";
}

TEST_F(DoorTest, IdleLinksThatWouldTakeEveryDescriptorDisturbNeitherTheRoomNorANewcomer) {
  constexpr size_t kIdle = 1010;
  constexpr size_t kTrickling = 100;
  // The master's process has the usual limit; the nuisance's ends lie above it.
  constexpr rlim_t kUsualLimit = 1024;
  std::vector<Descriptor> links = SocketsFrom(2 * kUsualLimit, kIdle + kTrickling);
  const std::string address = master_.address();
  const sockaddr_in master = EndpointOf(master_);
  const Host& newcomer_host = lan_.AddHost("10.0.0.4/24");

  const DescriptorLimit usual(kUsualLimit);
  const Stopwatch attack;
  const timeval patience{.tv_sec = 5, .tv_usec = 0};
  for (const Descriptor& link : links) {
    setsockopt(link.get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    ASSERT_EQ(connect(link.get(), reinterpret_cast<const sockaddr*>(&master), sizeof master), 0)
        << "the master has stopped accepting: " << std::strerror(errno);
  }
  const Duration dialled = attack.elapsed();
  for (size_t i = 0; i < kTrickling; ++i) ASSERT_TRUE(Write(links[i], PromisingHeader()));
  Lifetimes lifetimes(links);
  const auto trickle_until = [&](Duration end) {
    for (Stopwatch trickle; !lifetimes.Look(attack) && attack.elapsed() < end;
         std::this_thread::sleep_for(100ms)) {
      if (trickle.elapsed() < kTrickleInterval) continue;
      trickle = Stopwatch();
      for (size_t i = 0; i < kTrickling; ++i) Write(links[i], "x");
    }
  };
  // Long enough for the master to look at its adaptors twice.
  trickle_until(dialled + 5s);
  ExpectUndisturbedSession();
  {
    const Stopwatch joining;
    ServantNode newcomer(newcomer_host);
    newcomer.Join(master_);
    EXPECT_LT(joining.elapsed(), kNewcomerJoins);
    EXPECT_TRUE(newcomer.Confirmed(newcomer.Send({alice_.id()}, "made it")));
  }
  trickle_until(kLongestStay);

  // Counted from the first dial, which some links have made a while before theirs.
  EXPECT_LE(lifetimes.longest(), kJoinDeadline + kCloseSlack + dialled);
  EXPECT_LE(lifetimes.longest(), kLongestStay);
  EXPECT_EQ(master_.address(), address) << "the master has moved";
  ExpectUndisturbedSession();
}

// The port on which `host` listens for TCP at `ip`, or 0.
int ListeningPort(const Host& host, const std::string& ip) {
  const std::string listeners = host.Shell("ss -Hltn");
  const std::regex at(std::regex_replace(ip, std::regex("\\."), "\\.") + ":(\\d+)");
  std::smatch found;
  return std::regex_search(listeners, found, at) ? std::stoi(found[1]) : 0;
}

// Runs shell commands on a host from a thread that entered it beforehand, in a child that closes
// this process's descriptors first: neither needs a descriptor of this process.
class SpareShell {
 public:
  explicit SpareShell(const Host& host)
      : thread_([this, &host] {
          const Host::Visit visit(host);
          std::unique_lock lock(mutex_);
          while (true) {
            wake_.wait(lock, [&] { return !command_.empty() || stop_; });
            if (stop_) return;
            done_ = Spawn(command_);
            command_.clear();
            wake_.notify_all();
          }
        }) {}
  ~SpareShell() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Whether it ran and succeeded.
  bool Run(const std::string& command) {
    std::unique_lock lock(mutex_);
    command_ = command;
    done_.reset();
    wake_.notify_all();
    wake_.wait(lock, [&] { return done_.has_value(); });
    return *done_;
  }

 private:
  static bool Spawn(const std::string& command) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string command_;
  std::optional<bool> done_;
  bool stop_ = false;
  std::thread thread_;
};

// The undefined-behaviour sanitizer, which comes with the address sanitizer here, checks a type
// through a pipe of its own, which it cannot open while no descriptor is left: it takes that for a
// broken object. Under it a test can only go as far as what the master does with descriptors to
// spare.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kTypeChecksNeedDescriptors = true;
#else
constexpr bool kTypeChecksNeedDescriptors = false;
#endif

// Whether a TCP link to `ip`:`port` can be made now with `link`, a socket that has not been used.
bool Connects(const Descriptor& link, const std::string& ip, int port) {
  sockaddr_in to{.sin_family = AF_INET, .sin_port = htons(static_cast<uint16_t>(port))};
  inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
  return connect(link.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

// The master's three addresses go, and come back while its process has two descriptors left: one
// lets it see them, and the two open listeners for the first two. The third is short of
// descriptors, which says nothing of its port. Servants know the master by its ports, and it keeps
// them. The shortage lasts only until the two listen, since the sanitizers need descriptors of
// their own.
TEST(ShortListenerTest, ListenersReopenedWhileDescriptorsAreShortKeepTheirPorts) {
  const std::vector<std::string> ips{"10.0.0.1", "10.0.1.1", "10.0.2.1", "10.0.3.1"};
  const size_t last_to_listen = ips.size() - 2;
  Lan lan;
  Host& teacher = lan.AddHost(ips[0] + "/24");
  for (size_t i = 1; i < ips.size(); ++i) lan.Attach(teacher, ips[i] + "/24");
  SpareShell shell(teacher);
  const auto on_each = [&](const std::string& verb) {
    std::string command = "true";
    for (size_t i = 0; i < ips.size(); ++i) {
      command += " && ip address " + verb + ' ' + ips[i] + "/24 dev eth" + std::to_string(i);
    }
    return command;
  };

  // Sockets to see the listeners with while no descriptor is left for new ones.
  constexpr size_t kProbes = 3000;
  constexpr Duration kProbeInterval = 1ms;
  // Long enough for the master to try the last listener.
  constexpr Duration kShortage = 20ms;
  std::vector<Descriptor> probes;
  std::vector<Descriptor> used;
  teacher.Run([&] {
    for (size_t i = 0; i < kProbes; ++i) probes.emplace_back(socket(AF_INET, SOCK_STREAM, 0));
  });
  // Every number below this is taken before the master starts, so that none of its own descriptors
  // frees one that it may use once the limit is down to here.
  constexpr int kHigh = 4096;
  std::vector<Descriptor> placeholders;
  const auto take_one = [&] { placeholders.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC)); };
  while (placeholders.empty() || placeholders.back().get() < kHigh - 1) take_one();

  MasterNode master(teacher);
  std::vector<int> ports;
  ASSERT_TRUE(WaitUntil([&] {
    ports.clear();
    for (const std::string& ip : ips) ports.push_back(ListeningPort(teacher, ip));
    return std::ranges::count(ports, 0) == 0;
  }));
  // Passes enough for the master to see what changed.
  constexpr Duration kPasses = 5s;
  const auto ports_now = [&] {
    std::vector<int> now;
    EXPECT_TRUE(WaitUntil([&] {
      now.clear();
      for (const std::string& ip : ips) now.push_back(ListeningPort(teacher, ip));
      return std::ranges::count(now, 0) == 0;
    }));
    return now;
  };
  // Once with descriptors to spare, which also runs each step before it has to run without them.
  ASSERT_TRUE(shell.Run(on_each("del")));
  std::this_thread::sleep_for(kPasses);
  ASSERT_TRUE(shell.Run(on_each("add")));
  EXPECT_EQ(ports_now(), ports);
  if constexpr (kTypeChecksNeedDescriptors) return;
  bool all_but_the_last_listen = false;
  {
    const DescriptorLimit short_of_descriptors(kHigh);
    placeholders.resize(placeholders.size() - (ips.size() - 1));
    ASSERT_TRUE(shell.Run(on_each("del")));
    std::this_thread::sleep_for(kPasses);
    ASSERT_TRUE(shell.Run(on_each("add")));
    const auto listens = [&] {
      for (Stopwatch since; !probes.empty() && since.elapsed() < kPasses;
           std::this_thread::sleep_for(kProbeInterval)) {
        // Kept, since closing it would leave the master a descriptor.
        used.push_back(std::move(probes.back()));
        probes.pop_back();
        if (Connects(used.back(), ips[last_to_listen], ports[last_to_listen])) return true;
      }
      return false;
    };
    all_but_the_last_listen = listens();
    std::this_thread::sleep_for(kShortage);
    placeholders.clear();
  }
  EXPECT_TRUE(all_but_the_last_listen);
  EXPECT_EQ(ports_now(), ports);
}

}  // namespace
}  // namespace kelvo::test
