#pragma once

#include <string>
#include <string_view>

#include "support/network.h"
#include "support/process.h"

namespace kelvo::bench {

// A servant in a process of its own, `kelvo_bench_peer`, which joins and then reads nothing. It
// takes the orders that its program describes.
class BenchPeer {
 public:
  BenchPeer(const test::Host& host, const std::string& master_ip, int master_port,
            const std::string& uuid);
  ~BenchPeer();

  // Sends `count` commands of `bytes` each to itself, and then one to `witness`.
  void SendToItself(size_t count, size_t bytes, const std::string& witness);
  // Writes one order, and waits until the peer prints `done`.
  void Order(const std::string& order, std::string_view done, test::Duration limit);
  // Ends its process, and with it all the servants of that process.
  void End();

 private:
  test::Process process_;
  bool ended_ = false;
};

}  // namespace kelvo::bench
