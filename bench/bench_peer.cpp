#include "bench/bench_peer.h"

#include <filesystem>
#include <stdexcept>

namespace kelvo::bench {

BenchPeer::BenchPeer(const test::Host& host, const std::string& master_ip, int master_port,
                     const std::string& uuid)
    : process_(host.Run([&] {
        const auto program =
            std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kelvo_bench_peer";
        return test::Process({program, host.ip(), master_ip, std::to_string(master_port), uuid});
      })) {
  if (!process_.WaitForOutput("joined\n")) {
    throw std::runtime_error("the bench peer did not join: " + process_.output());
  }
}

BenchPeer::~BenchPeer() { End(); }

void BenchPeer::SendToItself(size_t count, size_t bytes, const std::string& witness) {
  process_.WriteInput(std::to_string(count) + ' ' + std::to_string(bytes) + ' ' + witness + '\n');
}

void BenchPeer::Order(const std::string& order, std::string_view done, test::Duration limit) {
  process_.WriteInput(order + '\n');
  if (!process_.WaitForOutput(done, limit)) {
    throw std::runtime_error("the bench peer did not finish \"" + order +
                             "\": " + process_.output());
  }
}

void BenchPeer::End() {
  if (ended_) return;
  ended_ = true;
  process_.CloseInput();
  process_.Wait();
}

}  // namespace kelvo::bench
