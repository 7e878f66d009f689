/*
 * Drives the TCP transport against raw sockets, and in places against itself, inside a simulated
 * host with small send buffers. Join creates the acceptor on first use and returns a raw peer; the
 * transport's end then turns up in the `connections` inbox, unless a test has replaced
 * `on_accepted`. Tests therefore change `listening` before the first Join or Listen. Events reach
 * the test thread through inboxes, and where a callback refers to a test's own inbox, the test
 * stops the pool before that inbox goes.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/select.h>

#include <atomic>
#include <latch>
#include <optional>
#include <random>

#include "common/header.h"
#include "networking/net_base/asio_common/write_burst.h"
#include "support/network.h"
#include "support/resources.h"
#include "tcp_fixture.h"

namespace kelvo::test {
namespace {

using core::IConnection;
using testing::ElementsAre;

constexpr size_t kKiB = 1024;
// More than the system holds for a peer that doesn't read, with the buffers that `TcpServer` sets.
constexpr size_t kFlood = 512 * kKiB;

// The tests expect 1 when the connection takes the message and 0 once it is closed.
int Send(const Connection& conn, std::string_view bytes) {
  return conn->Send(bytes.data(), static_cast<int>(bytes.size()));
}

// Keeps a network thread busy for as long as it lives.
class NetworkThreadHold {
 public:
  // Returns only once the task is running. On a pool with one thread, whatever is posted after
  // that waits until the destructor opens the latch.
  explicit NetworkThreadHold(core::IoPollerInterface& io) {
    Inbox<bool> busy;
    io.PostTask([this, &busy] {
      busy.Push(true);
      release_.wait();
    });
    EXPECT_TRUE(busy.Take());
  }
  ~NetworkThreadHold() { release_.count_down(); }
  NetworkThreadHold(const NetworkThreadHold&) = delete;
  NetworkThreadHold& operator=(const NetworkThreadHold&) = delete;

 private:
  std::latch release_{1};
};

class TcpServer : public TcpFixture {
 protected:
  // The base constructor has already started the pool outside the host, so the pool is restarted
  // once the members below have entered it. The last number caps a socket's automatically sized
  // send buffer at 64 KiB, which lets a backlog build up quickly.
  TcpServer() {
    host.Shell("ip link set lo mtu 1500 && echo 4096 16384 65536 > /proc/sys/net/ipv4/tcp_wmem");
    RestartPoolHere();
  }

  RawSocket Join() {
    if (!acceptor) Listen();
    return RawSocket::ConnectedTo(acceptor->GetLocalPort());
  }

  // The order matters: the host must exist before it is entered, and the visit must end before the
  // host goes.
  const Host host;
  const Host::Visit visit = host.Enter();
};

TEST_F(TcpServer, DeliversPackagesWholeAndInOrderHoweverTheyAreSplit) {
  std::vector<std::string> sent;
  std::string stream;
  // With the 13-byte header, 24'563 makes a package of exactly 24 KiB and 24'564 one byte more.
  // Zeros put packages that are only a header next to large ones.
  for (const size_t size : {0, 1, 24'563, 24'564, 0, 5'000'000, 1, 0, 300'000, 24'564, 7}) {
    stream += sent.emplace_back(MakePackage(size, sent.size()));
  }
  const RawSocket peer = Join();
  std::mt19937 random(7);
  for (const size_t longest_split : {size_t{20'000}, stream.size()}) {
    for (size_t at = 0, split = 0; at < stream.size(); at += split) {
      // About half of the splits are at most 13 bytes, so headers get cut too. The added 1 keeps a
      // split from being empty, which would stall the loop.
      split = 1 + random() % (random() % 2 ? kHeaderSize : longest_split);
      peer.Write(std::string_view(stream).substr(at, split));
    }
    EXPECT_TRUE(packages.TakeAll(sent.size()) == sent);
  }
  EXPECT_EQ(closed.size(), 0u);
}

TEST_F(TcpServer, ClosesOnlyTheLinkThatAnnouncesAnImpossibleBody) {
  const RawSocket honest = Join();
  TakeConnection();
  // BodySize turns these into the largest int, one more than the limit, and -1, so both the upper
  // bound and the sign are tested.
  for (const uint32_t size : {0x7FFF'FFFFu, core::kMaxBodySize + 1, 0xFFFF'FFFFu}) {
    const RawSocket hostile = Join();
    hostile.Write(HeaderFor(size));
    // Read throws on a reset, so an empty result also shows that the link ended in an orderly way.
    EXPECT_EQ(hostile.Read(), "");
    EXPECT_EQ(closed.Take(), TakeConnection()->GetConnectionKey());
  }
  honest.Write(MakePackage(5));
  EXPECT_THAT(packages.TakeAll(1), ElementsAre(MakePackage(5)));
}

TEST_F(TcpServer, SpendsLittleMemoryOnLinksThatOnlyAnnounce) {
  constexpr size_t kLinks = 200;
  Inbox<bool> headers;
  // Every header now announces the largest body, whatever its bytes say; the zero that the peers
  // send is not looked at.
  listening.events.on_header = [&](auto&&...) {
    headers.Push(true);
    return static_cast<int>(core::kMaxBodySize);
  };
  Listen();
  // Measured after Listen, so that only the links count. The bound allows 200 KiB for each of the
  // 200, which fails if a link reserves a far larger announced body up front.
  const size_t before = ResidentBytes();
  std::vector<RawSocket> peers;
  while (peers.size() < kLinks) peers.emplace_back(Join()).Write(HeaderFor(0) + "a few bytes");
  ASSERT_EQ(headers.TakeAll(kLinks).size(), kLinks);
  // The sanitizers' own bookkeeping takes most of this.
  EXPECT_LT(ResidentBytes(), before + kLinks * 200 * kKiB);
  EXPECT_EQ(closed.size(), 0u);
  pool->Stop();
}

TEST_F(TcpServer, CountsSilenceFromTheAcceptAndFromEachPackage) {
  constexpr Duration kIdle = 200ms;
  listening.on_accepted = [&](const Connection& conn) {
    conn->SetTimeoutMilliSeconds(kIdle.count());
  };
  Listen();
  EXPECT_FALSE(timeouts.Take(2 * kIdle));  // A quiet spell before the first client.
  // Started before the connection exists, so the measured time can't fall short of the real
  // silence, however slowly the test runs.
  const Stopwatch watch;
  const RawSocket peer = Join();
  EXPECT_EQ(timeouts.Take(), 0);
  EXPECT_GE(watch.elapsed(), kIdle);
  EXPECT_EQ(timeouts.Take(), 1);
  EXPECT_GE(watch.elapsed(), 2 * kIdle);

  peer.Write(MakePackage(0));
  // A package starts the count again from 0. Timeouts from before it, with counts such as 2, may
  // still be queued and are passed over.
  EXPECT_TRUE(timeouts.TakeIf([](int earlier) { return earlier == 0; }));
  EXPECT_EQ(closed.size(), 0u);
}

TEST_F(TcpServer, ClosingInsideAnEventEndsTheEventsAndKeepsTheArgumentValid) {
  listening.on_accepted = [](auto&) {};
  listening.events.on_package = [&](const Connection& conn, auto...) {
    conn->Close();
    // Closing a second time must do no harm.
    conn->Close();
    packages.Push(conn->GetRemotePort() + (conn->IsClosed() ? " closed" : " open"));
  };
  const RawSocket peer = Join();
  peer.Write(MakePackage(1) + MakePackage(2));
  EXPECT_EQ(peer.Read(), "");
  // Once the pool has stopped no event can follow, so the inboxes are complete. Both packages were
  // sent in one write, yet only the first may be reported.
  pool->Stop();
  EXPECT_THAT(packages.TakeAll(), ElementsAre(peer.port() + " closed"));
  EXPECT_EQ(closed.size(), 1u);
}

TEST_F(TcpServer, KeepsEachSendersMessagesWholeAndInOrder) {
  constexpr unsigned kEach = 600;
  Listen();
  Dial(acceptor->GetLocalPort());
  auto ends = connections.TakeAll(2);
  ASSERT_EQ(ends.size(), 2u);
  // The accepted end has the acceptor's port as its local port. If that is ends[0], the comparison
  // gives 1 and picks the other end; otherwise it gives 0.
  const Connection client = ends[ends[0]->GetLocalPort() == acceptor->GetLocalPort()];
  const auto message = [](char sender, unsigned i) {
    // Every seventh message is long: message 7 has a body of 280 bytes, message 8 one of 8. The
    // sender's letter replaces the first filler byte of the header, so the length stays intact.
    return MakePackage(i % 7 ? i : i * 40, i).replace(0, 1, 1, sender);
  };
  {
    // Leaving the block joins this thread, so both senders are done before the packages are
    // checked.
    const std::jthread copying([&] {
      for (unsigned i = 0; i < kEach; ++i) EXPECT_EQ(Send(client, message('c', i)), 1);
    });
    for (unsigned i = 0; i < kEach; i += 2) {
      const IConnection::SharedBytes pair[] = {std::make_shared<std::string>(message('s', i)),
                                               std::make_shared<std::string>(message('s', i + 1))};
      EXPECT_EQ(client->SendShared(pair), 1);
    }
  }
  std::map<char, unsigned> next;
  for (const std::string& package : packages.TakeAll(2 * kEach)) {
    // Each sender has its own counter. The two may interleave in any way, but a lost, repeated,
    // torn or overtaking message differs from the one expected next.
    ASSERT_TRUE(package == message(package[0], next[package[0]]++));
  }
  EXPECT_THAT(next, ElementsAre(std::pair('c', kEach), std::pair('s', kEach)));
}

TEST_F(TcpServer, InABurstSharesTheWritesWithABusyNetworkThreadAndKeepsEachLinksOrder) {
  constexpr size_t kLinks = 8;
  std::vector<RawSocket> peers;
  std::vector<Connection> conns;
  for (size_t i = 0; i < kLinks; ++i) {
    peers.push_back(Join());
    conns.push_back(TakeConnection());
  }
  // With its only thread held, the pool can't write anything handed to it, so the sizes below stay
  // still while they are read.
  std::optional<NetworkThreadHold> hold(std::in_place, *pool->GetIoPoller());
  {
    const core::WriteBurst burst;
    for (size_t i = 0; i < kLinks; ++i) Send(conns[i], "first" + std::to_string(i));
    for (size_t i = 0; i < kLinks; ++i) Send(conns[i], ",second");
  }
  // The sender wrote its first two at once and handed the next four over; with those waiting, it
  // wrote the others itself. What a link has handed over stays ahead of what follows it.
  std::vector<size_t> unwritten;
  for (const Connection& conn : conns) unwritten.push_back(conn->GetUnwrittenSize());
  // 13 bytes are "first2" and ",second" together: the second message queued up behind the first.
  EXPECT_THAT(unwritten, ElementsAre(0, 0, 13, 13, 13, 13, 0, 0));
  // These arrive while the network thread is still held, so the sending thread must have written
  // them.
  for (size_t i : {0, 1, 6, 7})
    EXPECT_EQ(peers[i].Read(13), "first" + std::to_string(i) + ",second");
  hold.reset();
  for (size_t i : {2, 3, 4, 5}) {
    EXPECT_EQ(peers[i].Read(13), "first" + std::to_string(i) + ",second");
  }
}

// A reader that keeps what it was handed decides on its own thread, and may pause on the network
// thread, where the pause takes effect at once, while a resume that it asked for earlier elsewhere
// is still queued there. The decision made last must hold.
TEST_F(TcpServer, ThePauseAskedLastHoldsThoughAnEarlierResumeIsStillQueued) {
  const RawSocket peer = Join();
  const Connection conn = TakeConnection();
  peer.Write(MakePackage(5, 0));
  EXPECT_THAT(packages.TakeAll(1), ElementsAre(MakePackage(5, 0)));
  // Behind the delivery, so that the next read is under way, and delivers once more.
  conn->GetIoPoller()->PostTask([&] { conn->SetReadingPaused(true); });
  peer.Write(MakePackage(5, 1));
  EXPECT_THAT(packages.TakeAll(1), ElementsAre(MakePackage(5, 1)));

  Inbox<bool> decided;
  conn->GetIoPoller()->PostTask([&] {
    // Joined before the pause is asked for, which fixes the order of the two. The resume comes
    // from another thread and can't run before this task ends.
    std::thread([&] { conn->SetReadingPaused(false); }).join();
    conn->SetReadingPaused(true);
    decided.Push(true);
  });
  EXPECT_TRUE(decided.Take());
  // Behind the queued resume.
  conn->GetIoPoller()->PostTask([&] { decided.Push(true); });
  EXPECT_TRUE(decided.Take());
  peer.Write(MakePackage(5, 2));
  // Silence shows that the pause outlived the queued resume. The package is not lost: it waits and
  // arrives after the resume below.
  EXPECT_FALSE(packages.Take(300ms));

  conn->SetReadingPaused(false);
  EXPECT_THAT(packages.TakeAll(1), ElementsAre(MakePackage(5, 2)));
}

TEST_F(TcpServer, HoldsSharedBytesAndReportsThemUntilTheyAreWritten) {
  Inbox<size_t> unwritten;
  listening.events.on_written = [&](auto&, size_t left) { unwritten.Push(left); };
  const RawSocket peer = Join();
  const Connection conn = TakeConnection();
  const IConnection::SharedBytes flood = std::make_shared<std::string>(MakePackage(kFlood));
  conn->SendShared({&flood, 1});
  EXPECT_GT(conn->GetUnwrittenSize(), kFlood / 4);
  // One reference is the test's and the other the connection's, so the bytes are shared and not
  // copied.
  EXPECT_EQ(flood.use_count(), 2);

  EXPECT_TRUE(peer.Read(flood->size()) == *flood);
  // Reports of partial progress may come first; only the one with nothing left counts.
  EXPECT_TRUE(unwritten.TakeIf([](size_t left) { return left == 0; }));
  EXPECT_EQ(flood.use_count(), 1);
  pool->Stop();
}

TEST_F(TcpServer, DeliversLastWordsThroughCloseAndPoolStop) {
  const RawSocket peer = Join();
  const Connection conn = TakeConnection();
  Send(conn, "good");
  Send(conn, "bye");
  conn->Close();
  // Follows Close at once, so both messages must get out although the pool is already stopping.
  // The link is still reported closed just once.
  pool->Stop();
  EXPECT_EQ(peer.Read(), "goodbye");
  EXPECT_EQ(closed.size(), 1u);
}

// Senders write without the writer's lock, so closing must wait for a write under way: nothing
// may reach the socket after the last words, and what the peer gets is whole and in order.
TEST_F(TcpServer, ClosingAmidSendersEndsTheStreamOnWholeMessagesInTheirOrder) {
  const RawSocket peer = Join();
  const Connection conn = TakeConnection();
  const auto message = [](char sender, unsigned i) {
    return MakePackage(i % 5 ? 40 : 4000, i).replace(0, 1, 1, sender);
  };
  std::atomic<bool> closing = false;
  {
    std::vector<std::jthread> senders;
    for (const char sender : {'a', 'b'}) {
      senders.emplace_back([&, sender] {
        // Runs until Close makes Send refuse a message, so the senders are still busy when the
        // link closes.
        for (unsigned i = 0; Send(conn, message(sender, i)) == 1; ++i) {
          if (i == 300) closing = true;
        }
      });
    }
    while (!closing) std::this_thread::yield();
    conn->Close();
  }
  const std::string stream = peer.Read();
  std::map<char, unsigned> next;
  for (size_t at = 0; at < stream.size();) {
    const char sender = stream[at];
    ASSERT_TRUE(sender == 'a' || sender == 'b') << at;
    // Rebuilds the message due next from this sender. A message cut off at the end of the stream
    // fails the comparison, as what remains is shorter.
    const std::string expected = message(sender, next[sender]++);
    ASSERT_EQ(stream.compare(at, expected.size(), expected), 0) << at;
    at += expected.size();
  }
  // The sender that set `closing` had by then sent messages 0 to 300, which is 301.
  EXPECT_GT(next['a'] + next['b'], 300u);
}

TEST_F(TcpServer, CloseLetsABacklogLeaveThoughThePeerKeepsTalking) {
  const RawSocket peer = Join();
  const Connection conn = TakeConnection();
  const std::string backlog = MakePackage(kFlood) + "reason";
  Send(conn, backlog);
  ASSERT_GT(conn->GetUnwrittenSize(), 0u);
  conn->Close();
  // The closing is reported before the peer has read anything, while part of the backlog is still
  // waiting.
  ASSERT_TRUE(closed.Take());
  EXPECT_EQ(Send(conn, "late"), 0);

  std::string received;
  // Closing a socket that holds unread input makes the system send a reset, which can destroy data
  // on its way. Answering every run with chatter tests that this doesn't cost the peer the
  // backlog.
  for (std::string run; !(run = peer.Read(64 * kKiB)).empty(); received += run)
    peer.Write("chatter");
  EXPECT_TRUE(received == backlog);
}

TEST_F(TcpServer, APeerThatNeverReadsDelaysTheStopOnlyBriefly) {
  const RawSocket peer = Join();
  Send(TakeConnection(), MakePackage(kFlood));
  const Stopwatch watch;
  pool->Stop();
  EXPECT_LT(watch.elapsed(), 8 * core::kCloseLinger);
}

TEST_F(TcpServer, DeliversWhatArrivedBeforeAResetThoughAWriteFailsFirst) {
  RawSocket peer = Join();
  const Connection conn = TakeConnection();
  const std::string last_words = MakePackage(40'000);  // More than one read.
  // Running on the network thread keeps it from reading in between, so the package and the reset
  // are both there before Send fails.
  conn->GetIoPoller()->PostTask([&] {
    peer.Write(last_words);
    peer.Reset();
    Send(conn, "too late");
  });
  ASSERT_TRUE(closed.Take());
  EXPECT_TRUE(packages.TakeAll() == std::vector{last_words});
}

TEST_F(TcpServer, WhileDisabledTurnsClientsAwayInSilence) {
  const RawSocket early = Join();
  TakeConnection();
  EXPECT_FALSE(acceptor->SetEnable(false));
  early.Write(MakePackage(1));
  EXPECT_EQ(early.Read(), "");
  EXPECT_EQ(Join().Read(), "");
  // The early link's connection was taken above, so a sum of 0 means that neither the closing nor
  // the new client was reported.
  EXPECT_EQ(connections.size() + packages.size() + closed.size(), 0u);

  acceptor->SetEnable(true);
  Join().Write(MakePackage(2));
  EXPECT_EQ(packages.Take(), MakePackage(2));
}

TEST_F(TcpServer, StopClosesEveryLinkInSilenceAndFreesThePort) {
  const RawSocket peers[] = {Join(), Join()};
  // Held weakly, so that the end of the test can show that nothing keeps a stopped connection
  // alive.
  const std::weak_ptr<IConnection> first = TakeConnection();
  const Connection second = TakeConnection();
  listening.port = acceptor->GetLocalPort();
  // The port is still taken, so no acceptor is created; the same call succeeds after Stop.
  EXPECT_EQ(core::AsioTcp::CreateTcpAcceptor(nullptr, listening), nullptr);

  EXPECT_TRUE(acceptor->Stop());
  EXPECT_FALSE(acceptor->Stop());
  EXPECT_TRUE(second->IsClosed());
  for (const RawSocket& peer : peers) EXPECT_EQ(peer.Read(), "");
  EXPECT_EQ(closed.size(), 0u);
  EXPECT_NE(core::AsioTcp::CreateTcpAcceptor(nullptr, listening), nullptr);
  pool->Stop();
  EXPECT_TRUE(first.expired());
}

TEST_F(TcpServer, AcceptsAgainAfterRunningOutOfDescriptors) {
  Listen();
  // Created while descriptors are still to be had; connecting it later needs no new one.
  const RawSocket peer = RawSocket::Unconnected();
  // The undefined-behaviour sanitizer needs descriptors when it first meets a type, so a
  // connection, and a timer like that of the retry, go through their whole lives beforehand.
  const size_t descriptors = DescriptorCount();
  Join();
  ASSERT_TRUE(TakeConnection() && closed.Take());
  ASSERT_TRUE(WaitUntil([&] { return DescriptorCount() == descriptors; }));
  auto timer = std::make_shared<core::TimeoutItem>();
  timer->SetTimeoutMilliSeconds(1);
  timer->timeout_callback = [this] { timeouts.Push(0); };
  ASSERT_TRUE(pool->GetIoPoller()->AddTimeoutItem(timer) && timeouts.Take());
  timer.reset();
  ASSERT_TRUE(pool->GetIoPoller()->PostTask([this] { timeouts.Push(1); }) && timeouts.Take());
  rlimit usual{};
  getrlimit(RLIMIT_NOFILE, &usual);
  // A soft limit of 0 refuses new descriptors but leaves open ones working. Keeping the hard limit
  // lets the test raise the soft one again.
  const rlimit none{0, usual.rlim_max};
  setrlimit(RLIMIT_NOFILE, &none);
  peer.Connect(acceptor->GetLocalPort());
  const bool accepted = connections.Take(200ms).has_value();
  // Restored before anything is checked, since reporting a failure may itself need a descriptor.
  setrlimit(RLIMIT_NOFILE, &usual);
  EXPECT_FALSE(accepted);
  // The client was left waiting in the system's queue and must be accepted now without connecting
  // again.
  EXPECT_EQ(TakeConnection()->GetRemotePort(), peer.port());
}

TEST_F(TcpServer, CarriesLinksOnDescriptorsBeyondTheReachOfSelect) {
  constexpr int kBeyond = FD_SETSIZE + 16;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Twice the target, so that there is room for the sockets opened after the filler.
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 2 * kBeyond);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0) << "the test needs more descriptors";
  Listen();
  // The system hands out the lowest free descriptor, so the low ones are taken first.
  std::vector<Descriptor> filler;
  while (filler.empty() || filler.back().get() < kBeyond) {
    filler.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(filler.back().get(), 0);
  }
  const RawSocket peer = Join();
  const Connection conn = TakeConnection();
  peer.Write(MakePackage(3));
  EXPECT_EQ(packages.Take(), MakePackage(3));
  EXPECT_EQ(Send(conn, "answer"), 1);
  EXPECT_EQ(peer.Read(6), "answer");
}

TEST_F(TcpServer, TransportsOutliveTheirPoolHarmlesslyAndLeaveNothingBehind) {
  pool->Stop();
  // Counted while the pool is stopped, so that its own descriptors don't blur the comparison at
  // the end.
  const size_t descriptors = DescriptorCount();
  pool->Start("again", 1);
  Listen();
  Dial(acceptor->GetLocalPort());
  auto ends = connections.TakeAll(2);
  pool->Stop();

  // The handles outlive the pool's thread, so each call must fail plainly and not wait for a
  // thread that is gone.
  for (const Connection& conn : ends) {
    EXPECT_TRUE(conn->IsClosed());
    EXPECT_EQ(Send(conn, "x"), 0);
    EXPECT_FALSE(conn->Close());
    EXPECT_FALSE(conn->GetIoPoller()->PostTask([] {}));
  }
  connector->Retry();
  EXPECT_FALSE(connector->Stop(true));
  EXPECT_FALSE(acceptor->Stop());
  EXPECT_EQ(core::AsioTcp::CreateTcpAcceptor(nullptr, listening), nullptr);
  EXPECT_EQ(closed.size(), 0u);

  ends.clear();
  connector.reset();
  acceptor.reset();
  EXPECT_EQ(DescriptorCount(), descriptors);
}

}  // namespace
}  // namespace kelvo::test
