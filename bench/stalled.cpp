// What a servant that stops reading costs the master.
#include <cstdio>
#include <string>

#include "bench/bench_peer.h"
#include "bench/benchmarks.h"
#include "bench/session.h"
#include "support/resources.h"

namespace kelvo::bench {
namespace {

constexpr size_t kLargeCommand = 1024;
constexpr size_t kSmallCommand = 40;
constexpr const char* kPeerUuid = "u_stalled_peer";

// How the commands that wait for the peer come about.
enum class Mix {
  // Another servant sends it large and small ones in turn.
  kInTurn,
  // It sends large ones to itself, each of which the master acknowledges to it as well.
  kToItself,
};

struct NamedMix {
  Mix mix;
  const char* name;
};
constexpr NamedMix kMixes[] = {{Mix::kInTurn, "in_turn"}, {Mix::kToItself, "to_itself"}};

// The master's growth in resident memory for each command that it holds for the peer.
double MasterBytesPerCommand(Mix mix, size_t commands) {
  test::Lan lan;
  const MasterProcess master(lan.AddHost("10.0.0.1/24"));
  const test::Host& desk = lan.AddHost("10.0.0.2/24");
  const test::Host& tablet = lan.AddHost("10.0.0.3/24");
  const auto visit = desk.Enter();
  Servant witness;
  witness.Connect(master.address());
  witness.participants().Await(2);
  KelvoString<32> ip;
  int port = 0;
  Require(witness.api().DecodeMasterAddr(master.address().c_str(), &ip, &port, nullptr, 1) > 0,
          "the master has no address");
  BenchPeer peer(tablet, ip.c_str(), port, kPeerUuid);
  witness.participants().Await(3);

  const auto before = static_cast<double>(test::ResidentBytes(master.pid()));
  // The master takes a link's commands in order, so once it has passed on the last, the peer's
  // share of those before waits in the master.
  if (mix == Mix::kInTurn) {
    for (size_t i = 0; i < commands; ++i) {
      witness.Send({kPeerUuid}, std::string(i % 2 == 0 ? kLargeCommand : kSmallCommand, 'c'));
    }
    witness.Send({witness.uuid()}, "that was all");
    witness.ended_sends().Await(1);
  } else {
    peer.SendToItself(commands, kLargeCommand, witness.uuid());
    witness.arrived_commands().Await(1);
  }
  const double growth = static_cast<double>(test::ResidentBytes(master.pid())) - before;
  return growth / static_cast<double>(commands);
}

}  // namespace

void StalledReceiver(const Scale& scale) {
  for (const auto& [mix, name] : kMixes) {
    Samples bytes;
    for (int run = 0; run < scale.runs; ++run) {
      bytes.push_back(MasterBytesPerCommand(mix, scale.stalled_commands));
    }
    std::printf("kelvo.stalled_receiver mix=%s commands=%zu master_bytes_per_command=%.0f\n", name,
                scale.stalled_commands, Median(bytes));
  }
}

}  // namespace kelvo::bench
