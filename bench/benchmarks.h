// Each benchmark builds its own network and prints lines of the form `kelvo.name key=value ...`.
// It throws when anything that it sends is lost or refused.
#pragma once

#include <chrono>
#include <cstddef>

namespace kelvo::bench {

// How much work the benchmarks do.
struct Scale {
  // A figure is the median of this many runs, each in a new session.
  int runs = 3;
  std::chrono::milliseconds warm_up{200};
  std::chrono::milliseconds span{2000};
  int fan_out_receivers = 50;
  size_t endurance_sends = 1'000'000;
  size_t large_command_bytes = 64 << 20;
  size_t file_bytes = 128 << 20;
  int crowd_servants = 250;
  size_t stalled_commands = 10'000;
  size_t flood_commands = 1'000;
  size_t flood_names = 4'096;
  int silent_joins = 150;
  // How long the master has to let go of what a peer that has gone made it keep.
  std::chrono::milliseconds settle{40'000};
  // Long enough to hold several rounds of heartbeats and announcements.
  std::chrono::milliseconds idle_span{12'000};
  // As many as a master's usual 1,024 descriptors would not hold, for well past its join deadline.
  size_t door_idle_links = 1010;
  size_t door_trickling_links = 100;
  std::chrono::milliseconds door_span{50'000};
};

// A 256-byte command from servant to servant, until the sender hears that it was confirmed: one at
// a time, and with many in flight.
void RoundTrip(const Scale& scale);
void Throughput(const Scale& scale);
// The same command from the master to many servants, until all have confirmed.
void FanOut(const Scale& scale);
// The master's CPU time for each command that it relays between two servants, with many in flight.
void RelayCost(const Scale& scale);
// Whether a session slows down or swells as its history grows.
void Endurance(const Scale& scale);

// Module streams, and one very large command, from servant to servant.
void Streams(const Scale& scale);
void LargeCommand(const Scale& scale);

// File transfer with the default options, on a clean network and on one that loses packets.
void Files(const Scale& scale);

// How fast a full room joins, and what it costs once it is idle.
void Crowd(const Scale& scale);

// The master's memory for each command that waits for a servant that has stopped reading: one that
// another servant sends it, commands of 1 KiB and of 40 bytes in turn, and one that floods itself
// with commands of 1 KiB. The servant is `kelvo_bench_peer`.
void StalledReceiver(const Scale& scale);

// A room whose master has the usual limit of descriptors, while a device keeps links to it open
// that never join: whether a servant keeps its link and has its commands confirmed, how soon a
// newcomer joins, and how long the master lets such a link stay.
void Door(const Scale& scale);
// A peer that reads nothing floods the master with commands to names that nobody holds, while
// another servant sends to a third: how long the latter waits at most, and the master's memory at
// its peak and once the peer has gone. The peer is `kelvo_bench_peer`.
void AnswerFlood(const Scale& scale);
// Servants with the largest infos join one after another, and acknowledge nothing: the master's
// memory at its peak and once they have gone.
void SilentJoins(const Scale& scale);

// Where the master has a process of its own, that is this program with the argument
// `kMasterProcessFlag`; it then runs `ServeAsMaster` until its input ends.
void ServeAsMaster();
inline constexpr const char* kMasterProcessFlag = "--master";

}  // namespace kelvo::bench
