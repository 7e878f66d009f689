/*
 * Tests UDP channels on loopback and between simulated hosts. A listener hands out a separate
 * channel for each sender it hears from, and the tests follow that channel's datagrams, timeouts
 * and closing. Open installs callbacks that copy each event into an inbox, and Take waits there on
 * the test thread, throwing if nothing comes. Unless a test installs its own callbacks, each new
 * peer gets a timeout of 100 ms, on which the timing checks rely.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "networking/net_base/asio_udp/asio_udp.h"
#include "support/log_file.h"
#include "support/network.h"
#include "support/resources.h"
#include "support/waiting.h"

namespace kelvo::test {
namespace {

using Channel = std::shared_ptr<core::IUdpChannel>;

// Shares ownership of the peer's channel, so a test can answer it or compare it after the callback
// has returned.
struct Datagram {
  Channel peer;
  bool new_peer;
  std::string bytes;
};

int Send(const Channel& channel, std::string_view bytes) {
  return channel->Send(bytes.data(), static_cast<int>(bytes.size()));
}

class Udp : public testing::Test {
 protected:
  Udp() { pool->Start("test", 1); }

  // Opens a channel that reports to the inboxes.
  Channel Open(core::UdpChannelOption option = {}) {
    option.on_read = [this](const Channel& peer, bool new_peer, const char* data, int len) {
      if (new_peer) peer->SetTimeoutMilliSeconds(100);
      received.Push({peer, new_peer, {data, data + len}});
    };
    option.on_read_timeout = [this](auto& peer) { timeouts.Push(peer->GetTimeoutTimes()); };
    option.poller = pool;
    return core::AsioUdp::CreateChannel(nullptr, option);
  }

  // Loopback reaches the listener because it is bound to all addresses, so only its port is
  // needed.
  Channel OpenTowards(const Channel& listener) {
    return Open({.remote_ip = "127.0.0.1", .remote_port = listener->GetLocalPort()});
  }

  Datagram Take() { return received.Take().value(); }

  // The inboxes come before the pool so that they are destroyed after it, as its callbacks push
  // into them.
  Inbox<Datagram> received;
  Inbox<int> timeouts;
  std::shared_ptr<core::IoPollerThreadInterface> pool = core::CreateIoPollerThread();
};

TEST_F(Udp, KeepsOneChannelForEachSenderUntilItIsClosed) {
  const Channel listener = Open();
  EXPECT_EQ(listener->GetLocalIp(), "0.0.0.0");
  const Channel sender = OpenTowards(listener);
  const Channel other = OpenTowards(listener);
  const size_t descriptors = DescriptorCount();
  // The most that fits IPv4: 65'535 bytes less 20 for the IP header and 8 for the UDP header.
  const std::string largest(65'507, 'x');
  Send(sender, "");
  Send(sender, largest);
  Send(other, "other");
  // The declarators are evaluated from left to right, so the three follow the order of arrival.
  const Datagram first = Take(), second = Take(), third = Take();
  EXPECT_TRUE(first.new_peer && first.bytes.empty());
  EXPECT_TRUE(!second.new_peer && second.peer == first.peer && second.bytes == largest);
  EXPECT_TRUE(third.new_peer && third.peer != first.peer);
  EXPECT_EQ(first.peer->GetRemotePort(), sender->GetLocalPort());
  EXPECT_EQ(DescriptorCount(), descriptors) << "strangers must not use up descriptors";

  Send(first.peer, "reply");
  const Datagram reply = Take();
  EXPECT_EQ(reply.bytes + reply.peer->GetLocalPort(), "reply" + sender->GetLocalPort());

  first.peer->Close();
  // The sender is unchanged, but its channel is closed, so the listener must treat it as new; the
  // old handle stays closed.
  Send(sender, "again");
  EXPECT_TRUE(Take().new_peer);
  EXPECT_EQ(Send(first.peer, "closed"), 0);

  // Each listener takes its channels with it, and their silence is reported no more.
  for (const Channel& channel : {listener, sender, other}) channel->Close();
  EXPECT_TRUE(WaitUntil([&] { return Send(third.peer, "closed") + Send(reply.peer, "x") == 0; }));
  // Clears the timeouts reported before the closing. The 300 ms that follow would hold about three
  // more if any channel were still counting.
  timeouts.TakeAll();
  EXPECT_EQ(timeouts.Take(300ms), std::nullopt);
}

TEST_F(Udp, ReportsEachPeriodOfASendersSilence) {
  const Channel sender = OpenTowards(Open());
  const Stopwatch watch;
  Send(sender, "once");
  EXPECT_EQ(timeouts.Take(), 0);
  EXPECT_EQ(timeouts.Take(), 1);
  // Two periods of 100 ms, measured from before the datagram was sent.
  EXPECT_GE(watch.elapsed(), 200ms);
  Send(sender, "twice");
  // A datagram starts the count again from 0; higher counts from the earlier silence may still be
  // queued ahead.
  EXPECT_TRUE(timeouts.TakeIf([](int earlier) { return earlier == 0; }));
}

TEST_F(Udp, RefusesWhatItCannotOpenOrSend) {
  EXPECT_EQ(core::AsioUdp::CreateChannel(nullptr, {.poller = pool}), nullptr);
  // An address reserved for documentation, which this host doesn't have and so can't bind.
  EXPECT_EQ(Open({.local_ip = "192.0.2.1"}), nullptr);
  EXPECT_THROW(Open({.multicast_interface_ip = "eth0"}), std::system_error);

  const core::UdpChannelOption exclusive{.local_port = "4000", .reuse_address = false};
  const Channel nowhere = Open(exclusive);
  EXPECT_EQ(Open(exclusive), nullptr);
  // This channel was opened without a remote address, so it sends nothing, whether by Send or by
  // SendTo.
  EXPECT_EQ(Send(nowhere, "x"), 0);
  EXPECT_EQ(nowhere->SendTo("127.0.0.1", "4000", "x", 1), 0);

  const Channel sender = OpenTowards(nowhere);
  Send(sender, "x");
  const Channel peer = Take().peer;
  pool->Stop();
  EXPECT_EQ(Send(sender, "x") + Send(peer, "x") + sender->SendTo("127.0.0.1", "4000", "x", 1), 0);
  EXPECT_FALSE(sender->Close());
}

TEST_F(Udp, GoesOnReceivingAfterAReadHandlerThatThrows) {
  const LogFile log_file;
  core::UdpChannelOption option;
  option.on_read = [this](const Channel& peer, bool new_peer, const char* data, int len) {
    if (std::string_view(data, len) == "throw") throw std::runtime_error("handler gave up");
    received.Push({peer, new_peer, {data, data + len}});
  };
  option.on_read_timeout = [](auto&) {};
  option.poller = pool;
  const Channel listener = core::AsioUdp::CreateChannel(log_file.logger(), option);
  const Channel sender = OpenTowards(listener);
  Send(sender, "throw");
  Send(sender, "after");
  const Datagram after = Take();
  EXPECT_EQ(after.bytes, "after");
  // The peer's channel was set up before the handler threw and is kept, so the second datagram
  // isn't from a new peer.
  EXPECT_FALSE(after.new_peer);
  listener->Close();
  EXPECT_THAT(log_file.Read(), testing::HasSubstr("handler gave up"));
}

TEST_F(Udp, BroadcastsAndSendsToAnyAddressPastFailures) {
  Lan lan;
  const Channel listener = lan.AddHost("10.0.0.2/24").Run([&] { return Open(); });
  const std::string port = listener->GetLocalPort();
  const Channel sender = lan.AddHost("10.0.0.1/24").Run([&] {
    return Open({.remote_ip = "10.0.0.255", .remote_port = port});
  });
  Send(sender, "all");
  // Neither an unknown name nor an unreachable address may stop the datagram after them, which
  // must leave even though Close follows at once.
  sender->SendTo("no such host", port, "lost", 4);
  sender->SendTo("192.0.2.1", port, "lost", 4);
  sender->SendTo("10.0.0.2", port, "one", 3);
  sender->Close();
  EXPECT_EQ(Take().bytes, "all");
  EXPECT_EQ(Take().bytes, "one");
}

TEST_F(Udp, DropsTheOldestWaitingDatagramsWhileTheSocketIsFull) {
  constexpr int kBurst = 1000;
  constexpr int kLimit = 5;
  Lan lan;
  const Channel listener = lan.AddHost("10.0.0.2/24").Run([&] { return Open(); });
  Host& host = lan.AddHost("10.0.0.1/24");
  // The slow link makes the socket fill up. The 4 MB queue exceeds the burst of about 1 MB, so the
  // shaper itself drops nothing.
  host.Shell("tc qdisc add dev eth0 root tbf rate 1mbit burst 4k limit 4m");
  const Channel sender = host.Run([&] {
    return Open({.remote_ip = "10.0.0.255",
                 .remote_port = listener->GetLocalPort(),
                 .send_queue_limit = kLimit});
  });
  // Sending from the network thread keeps it from emptying the channel's queue during the burst.
  sender->GetIoPoller()->PostTask([&] {
    for (int i = 1; i <= kBurst; ++i) Send(sender, std::to_string(i) + std::string(1000, ' '));
  });

  // The leading 0 gives the loop a last element to look at before anything has arrived.
  std::vector<int> arrived{0};
  while (arrived.back() != kBurst) arrived.push_back(std::stoi(Take().bytes));
  EXPECT_TRUE(std::ranges::is_sorted(arrived));
  // The datagram that first found no room stays; behind it only the newest do.
  ASSERT_LT(arrived.size(), size_t{kBurst});
  // With a limit of 5 the last four are 997 to 1000, so the fourth from the end is 997. The one
  // before them is the datagram that first found no room, and the gap after it puts it below 996.
  EXPECT_EQ(arrived.end()[1 - kLimit], kBurst + 2 - kLimit);
  EXPECT_LT(arrived.end()[-kLimit], kBurst + 1 - kLimit);
}

}  // namespace
}  // namespace kelvo::test
