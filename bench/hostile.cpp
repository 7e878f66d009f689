// What a device on the LAN can make the master spend: answers to a flood of names that nobody
// holds, and what it keeps for joins that never acknowledge.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <thread>

#include "bench/bench_peer.h"
#include "bench/benchmarks.h"
#include "bench/session.h"
#include "support/resources.h"

namespace kelvo::bench {
namespace {

using namespace std::chrono_literals;

constexpr size_t kInfoBytes = 65'536;
// Some whole rounds of the witness's sends after the flood, which the master may still be taking.
constexpr auto kAfterFlood = 5s;
constexpr auto kWitnessPause = 50ms;

double Megabytes(double bytes) { return bytes / 1e6; }

// The most that a process holds resident while this lives, sampled often.
class PeakResident {
 public:
  explicit PeakResident(pid_t process)
      : process_(process), sampling_([this] {
          while (!stopping_) {
            peak_ = std::max(peak_.load(), test::ResidentBytes(process_));
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~PeakResident() { Stop(); }

  double Stop() {
    stopping_ = true;
    if (sampling_.joinable()) sampling_.join();
    return static_cast<double>(peak_);
  }

 private:
  const pid_t process_;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> peak_{0};
  std::thread sampling_;
};

double Resident(const MasterProcess& master) {
  return static_cast<double>(test::ResidentBytes(master.pid()));
}

// The master's growth since `before`, at its peak and once a peer has been gone for a while.
struct Growth {
  double peak_mb;
  double after_mb;
};

// A master in a process of its own, servants that behave on one host, and a peer of the wire on
// another, from the moment that all have joined.
struct Room {
  Room(size_t behaving, const std::string& peer_uuid) : servants(behaving) {
    for (Servant& servant : servants) servant.Connect(master.address());
    servants.front().participants().Await(behaving + 1);
    KelvoString<32> ip;
    int port = 0;
    Require(servants.front().api().DecodeMasterAddr(master.address().c_str(), &ip, &port, nullptr,
                                                    1) > 0,
            "the master has no address");
    before = Resident(master);
    peer.emplace(tablet, ip.c_str(), port, peer_uuid);
    peak.emplace(master.pid());
  }

  // Ends the peer. `member` has sent `sent` commands, and shows that the room still serves it by
  // one more to `receiver` once the master has had time to let go of what the peer made it keep.
  Growth AfterThePeer(const Scale& scale, Member& member, const char* receiver, size_t sent) {
    peer.reset();
    const double peak_bytes = peak->Stop();
    std::this_thread::sleep_for(scale.settle);
    member.Send({receiver}, "still here");
    member.ended_sends().Await(sent + 1);
    return {Megabytes(peak_bytes - before), Megabytes(Resident(master) - before)};
  }

  test::Lan lan;
  const MasterProcess master{lan.AddHost("10.0.0.1/24")};
  const test::Host& tablet = lan.AddHost("10.0.0.3/24");
  const test::Host::Visit visit = lan.AddHost("10.0.0.2/24").Enter();
  std::deque<Servant> servants;
  std::optional<BenchPeer> peer;
  double before = 0;
  std::optional<PeakResident> peak;
};

long long Seconds(std::chrono::milliseconds span) {
  return std::chrono::duration_cast<std::chrono::seconds>(span).count();
}

}  // namespace

void AnswerFlood(const Scale& scale) {
  Room room(2, "u_flooder");
  Servant& witness = room.servants.front();
  Servant& receiver = room.servants.back();
  std::atomic<bool> flooded{false};
  std::thread flood([&] {
    room.peer->Order(
        "flood " + std::to_string(scale.flood_commands) + ' ' + std::to_string(scale.flood_names),
        "flooded\n", 10min);
    flooded = true;
  });

  // The witness's commands go on while the flood is written and for a while after.
  double slowest = 0;
  size_t sent = 0;
  std::optional<Clock::time_point> flooded_at;
  while (!flooded_at || Clock::now() < *flooded_at + kAfterFlood) {
    const auto start = Clock::now();
    witness.Send({receiver.uuid()}, "witness");
    witness.ended_sends().Await(++sent);
    slowest = std::max(slowest, SecondsSince(start));
    if (!flooded_at && flooded) flooded_at = Clock::now();
    std::this_thread::sleep_for(kWitnessPause);
  }
  flood.join();
  const Growth growth = room.AfterThePeer(scale, witness, receiver.uuid(), sent);
  std::printf(
      "kelvo.answer_flood commands=%zu names=%zu witness_slowest_ms=%.0f master_peak_mb=%.0f "
      "master_mb_after_%llds=%.0f\n",
      scale.flood_commands, scale.flood_names, slowest * 1e3, growth.peak_mb, Seconds(scale.settle),
      growth.after_mb);
}

void SilentJoins(const Scale& scale) {
  // A participant that behaves, and hears of every join.
  Room room(1, "u_joiner");
  const std::string joins = std::to_string(scale.silent_joins);
  room.peer->Order("join " + joins + ' ' + std::to_string(kInfoBytes), "joined " + joins + '\n',
                   10min);
  room.peer->Order("leave", "left\n", 1min);
  const Growth growth = room.AfterThePeer(scale, room.servants.front(), "", 0);
  std::printf(
      "kelvo.silent_joins joins=%d info_bytes=%zu master_peak_mb=%.0f master_mb_after_%llds=%.0f\n",
      scale.silent_joins, kInfoBytes, growth.peak_mb, Seconds(scale.settle), growth.after_mb);
}

}  // namespace kelvo::bench
