// Any device on the network can open links to the master and never join with them. The master must
// bound what they cost it, and the servants that have joined must not notice.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <regex>

#include "support/scratch_dir.h"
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

// Reads a log through a descriptor opened while there were some to spare.
class LogReader {
 public:
  explicit LogReader(const std::string& path) : file_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

  // All of it, from `from` on.
  std::string Read(size_t from = 0) const {
    std::string text;
    std::array<char, 4096> chunk{};
    for (ssize_t got = 0;
         (got = pread(file_.get(), chunk.data(), chunk.size(), from + text.size())) > 0;) {
      text.append(chunk.data(), got);
    }
    return text;
  }

 private:
  Descriptor file_;
};

// The port of each listener that the master logged as short of descriptors, in the order logged.
std::vector<std::pair<std::string, int>> ShortListeners(const std::string& log) {
  static const std::regex kShort(
      R"(Listener short of descriptors, port kept, localaddr = ([\d.]+):(\d+))");
  std::vector<std::pair<std::string, int>> found;
  for (std::sregex_iterator at(log.begin(), log.end(), kShort), end; at != end; ++at) {
    found.emplace_back((*at)[1], std::stoi((*at)[2]));
  }
  return found;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The master's four addresses go, and come back while its process has three descriptors left. The
// look-up of the adaptors takes one and gives it back, and the first listeners take the rest, so at
// least the last one is short of descriptors. That says nothing of the port it drew, so it keeps
// that port and tries it again at each pass rather than draw the whole range in vain, and opens on
// it once descriptors are back.
TEST(ShortListenerTest, ListenerShortOfDescriptorsOpensOnThePortItDrewOnceTheyAreBack) {
  const std::vector<std::string> subnets{"10.0.0", "10.0.1", "10.0.2", "10.0.3"};
  constexpr size_t kSpare = 3;
  // The master's, from the end of one pass to the start of the next.
  constexpr Duration kPass = 2s;
  Lan lan;
  Host& teacher = lan.AddHost(subnets[0] + ".1/24");
  Host& pupil = lan.AddHost(subnets[0] + ".2/24");
  for (size_t i = 1; i < subnets.size(); ++i) {
    lan.Attach(teacher, subnets[i] + ".1/24");
    lan.Attach(pupil, subnets[i] + ".2/24");
  }
  SpareShell shell(teacher);
  const auto on_each = [&](const std::string& verb) {
    std::string command = "true";
    for (size_t i = 0; i < subnets.size(); ++i) {
      command += " && ip address " + verb + ' ' + subnets[i] + ".1/24 dev eth" + std::to_string(i);
    }
    return command;
  };
  const auto all_listen = [&](bool listen) {
    return std::ranges::all_of(subnets, [&](const std::string& subnet) {
      return (ListeningPort(teacher, subnet + ".1") != 0) == listen;
    });
  };
  const ScratchDir logs;
  // Every number below this is taken before the master starts, so that none of its own descriptors
  // frees one that it may use once the limit is down to here.
  constexpr int kHigh = 4096;
  std::vector<Descriptor> placeholders;
  const auto take_one = [&] { placeholders.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC)); };
  while (placeholders.empty() || placeholders.back().get() < kHigh - 1) take_one();

  MasterNode master(teacher, "{}", [&](core::KelvoApi& api) {
    api.StartLogger(kKelvoLogInfo, logs.path().c_str());
  });
  ASSERT_TRUE(WaitUntil([&] { return all_listen(true); }));
  ASSERT_TRUE(shell.Run(on_each("del")));
  ASSERT_TRUE(WaitUntil([&] { return all_listen(false); }));
  const auto joins_at = [&](const std::string& ip, int port) {
    ServantNode servant(pupil);
    servant.Join("0|0:" + ip + ':' + std::to_string(port) + ":0:");
    return servant.Confirmed(servant.Send({""}, "hello"));
  };
  // The undefined-behaviour checks cannot run short of descriptors, so there the addresses come
  // back with descriptors to spare.
  if constexpr (kTypeChecksNeedDescriptors) {
    ASSERT_TRUE(shell.Run(on_each("add")));
    const std::string ip = subnets.back() + ".1";
    ASSERT_TRUE(WaitUntil([&] { return ListeningPort(teacher, ip) != 0; }));
    EXPECT_TRUE(joins_at(ip, ListeningPort(teacher, ip)));
    return;
  }

  const LogReader log(logs / "kelvo_core.log");
  const size_t before = log.Read().size();
  std::vector<std::pair<std::string, int>> short_listeners;
  std::string shortage_log;
  bool nothing_listens_short = true;
  const Stopwatch shortage;
  {
    const DescriptorLimit short_of_descriptors(kHigh);
    placeholders.resize(placeholders.size() - kSpare);
    ASSERT_TRUE(shell.Run(on_each("add")));
    EXPECT_TRUE(WaitUntil([&] { return !ShortListeners(log.Read(before)).empty(); }));
    // Passes enough to see it tried again.
    std::this_thread::sleep_for(2 * kPass + kPass / 2);
    shortage_log = log.Read(before);
    short_listeners = ShortListeners(shortage_log);
    for (const auto& [ip, port] : short_listeners) {
      nothing_listens_short &= shell.Run("! ss -Hltn src " + ip + " | grep -q .");
    }
    placeholders.clear();
  }
  const Duration short_for = shortage.elapsed();
  EXPECT_TRUE(nothing_listens_short);
  ASSERT_FALSE(short_listeners.empty());

  const std::string ip = short_listeners.front().first;
  const int port = short_listeners.front().second;
  const auto tries = std::ranges::count_if(short_listeners, [&](const auto& listener) {
    EXPECT_TRUE(listener.first != ip || listener.second == port) << "another port drawn";
    return listener.first == ip;
  });
  EXPECT_GE(tries, 2) << "not tried again at the next pass";
  EXPECT_LE(tries, short_for / kPass + 1) << "more than once a pass";
  EXPECT_LE(Occurrences(shortage_log, "Acceptor start failed"), short_listeners.size())
      << "the shortage was taken for ports in use";
  EXPECT_TRUE(WaitUntil([&] { return ListeningPort(teacher, ip) == port; }))
      << "not listening on " << ip << ':' << port;
  EXPECT_TRUE(joins_at(ip, port));
}

}  // namespace
}  // namespace kelvo::test
