// A room while one device keeps links open to the master that never join: idle ones, and ones that
// trickle a byte at a time, as many as a process's usual descriptors would hold.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "bench/benchmarks.h"
#include "bench/session.h"
#include "support/unjoined_peer.h"

namespace kelvo::bench {
namespace {

using namespace std::chrono_literals;

constexpr rlim_t kUsualDescriptorLimit = 1024;
constexpr auto kTrickleInterval = 2s;
constexpr auto kLookInterval = 50ms;

sockaddr_in EndpointOf(Servant& dialler, const std::string& address) {
  KelvoString<32> ip;
  int port = 0;
  Require(dialler.api().DecodeMasterAddr(address.c_str(), &ip, &port, nullptr, 1) > 0,
          "the master has no address");
  sockaddr_in endpoint{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr{}, .sin_zero{}};
  inet_pton(AF_INET, ip.c_str(), &endpoint.sin_addr);
  return endpoint;
}

// The nuisance's links, each dialled again as soon as the master has ended it.
class Nuisance {
 public:
  Nuisance(const test::Host& host, const sockaddr_in& master, size_t idle, size_t trickling)
      : host_(host), master_(master), trickling_(trickling), links_(idle + trickling) {
    for (size_t i = 0; i < links_.size(); ++i) Dial(i);
  }

  // Looks after the links for `span`.
  void Keep(std::chrono::milliseconds span) {
    auto last_trickle = Clock::now();
    for (const auto end = Clock::now() + span; Clock::now() < end;) {
      for (size_t i = 0; i < links_.size(); ++i) {
        if (!test::HasEnded(links_[i].socket)) continue;
        longest_ = std::max(longest_, SecondsSince(links_[i].since));
        ++ended_;
        Dial(i);
      }
      if (Clock::now() - last_trickle >= kTrickleInterval) {
        last_trickle = Clock::now();
        for (size_t i = 0; i < trickling_; ++i) Write(links_[i].socket, "x");
      }
      std::this_thread::sleep_for(kLookInterval);
    }
  }

  // Of those that the master has ended.
  double longest_seconds() const { return longest_; }
  size_t ended() const { return ended_; }
  // What still waits, and how long its oldest has.
  double oldest_open_seconds() const {
    double oldest = 0;
    for (const Link& link : links_) oldest = std::max(oldest, SecondsSince(link.since));
    return oldest;
  }

 private:
  struct Link {
    test::Descriptor socket;
    Clock::time_point since;
  };

  static void Write(const test::Descriptor& socket, std::string_view bytes) {
    send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void Dial(size_t i) {
    Link& link = links_[i];
    link.socket =
        test::Descriptor(host_.Run([] { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }));
    const timeval patience{.tv_sec = 5, .tv_usec = 0};
    setsockopt(link.socket.get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    Require(connect(link.socket.get(), reinterpret_cast<const sockaddr*>(&master_),
                    sizeof master_) == 0,
            "the master has stopped accepting");
    link.since = Clock::now();
    if (i < trickling_) Write(link.socket, test::PromisingHeader());
  }

  const test::Host& host_;
  const sockaddr_in master_;
  const size_t trickling_;
  std::vector<Link> links_;
  double longest_ = 0;
  size_t ended_ = 0;
};

}  // namespace

void Door(const Scale& scale) {
  test::Lan lan;
  const MasterProcess master(lan.AddHost("10.0.0.1/24"));
  const rlimit usual{kUsualDescriptorLimit, kUsualDescriptorLimit};
  Require(prlimit(master.pid(), RLIMIT_NOFILE, &usual, nullptr) == 0, "no limit for the master");
  const std::string& address = master.address();
  const test::Host& desk = lan.AddHost("10.0.0.2/24");
  const test::Host& nuisance_host = lan.AddHost("10.0.0.66/24");

  const auto visit = desk.Enter();
  Servant resident;
  resident.Connect(address);
  resident.participants().Await(2);
  const sockaddr_in endpoint = EndpointOf(resident, address);
  const CpuMeter master_cpu(master.pid());
  Nuisance nuisance(nuisance_host, endpoint, scale.door_idle_links, scale.door_trickling_links);

  // The resident sends to the master one command after another while it lasts.
  std::atomic<bool> attacking = true;
  size_t confirmed = 0;
  bool lost = false;
  std::jthread commands([&] {
    try {
      for (; attacking; ++confirmed) {
        resident.Send({""}, "still here");
        resident.ended_sends().Await(confirmed + 1);
      }
    } catch (const std::exception&) {
      lost = true;
    }
  });
  // Also when the nuisance finds the master gone.
  const struct Ending {
    std::atomic<bool>& attacking;
    ~Ending() { attacking = false; }
  } ending{attacking};
  nuisance.Keep(scale.door_span / 10);
  const auto joining = Clock::now();
  Servant newcomer;
  newcomer.Connect(address);
  newcomer.participants().Await(3);
  const double newcomer_seconds = SecondsSince(joining);
  nuisance.Keep(scale.door_span - scale.door_span / 10);
  attacking = false;
  commands.join();
  Require(!lost, "a command of the resident's was not confirmed");

  // The port is the one that the master had before, if another servant joins there now.
  Servant last;
  last.Connect(address);
  last.participants().Await(4);
  std::printf(
      "kelvo.door idle_links=%zu trickling_links=%zu seconds=%.0f commands_confirmed=%zu "
      "newcomer_join_seconds=%.3f links_ended=%zu longest_unjoined_seconds=%.1f "
      "master_cpu_percent=%.0f\n",
      scale.door_idle_links, scale.door_trickling_links,
      std::chrono::duration<double>(scale.door_span).count(), confirmed, newcomer_seconds,
      nuisance.ended(), std::max(nuisance.longest_seconds(), nuisance.oldest_open_seconds()),
      master_cpu.percent());
}

}  // namespace kelvo::bench
