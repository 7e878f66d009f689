// A servant of the fault run, which joins again whenever it has lost its master.
//
//   chatting_servant NAME SEED IP CONFIG ADDRESS
//
// It prints its journal. At the first byte of input it stops sending and, once its sends have
// ended, prints "quiet". At the end of the input it leaves, and fails if anything stays behind.
#include <poll.h>

#include <iostream>

#include "support/resources.h"
#include "support/sandbox.h"
#include "system/faults/chatter.h"

namespace kelvo::test {
namespace {

constexpr Duration kRejoinPause = 1s;

bool InputComes(Duration limit) {
  pollfd input = {.fd = STDIN_FILENO, .events = POLLIN};
  return poll(&input, 1, static_cast<int>(limit.count())) > 0;
}

void Chat(ServantNode& servant, Chatter& chatter, const char* address) {
  servant.api().ServantConnect(address, "");
  for (Stopwatch since_dial; !InputComes(Chatter::kPace);) {
    chatter.Record();
    chatter.SendBurst();
    if (since_dial.elapsed() > kRejoinPause &&
        (servant.closed.Take(0ms) || servant.failed.Take(0ms))) {
      servant.api().ServantConnect(address, "");
      since_dial = {};
    }
  }
}

int Run(const char* name, uint32_t seed, const char* ip, const char* config, const char* address) {
  const Host host(ip);
  const ResourceBaseline baseline;
  ServantNode servant(host, config);
  Chatter chatter(servant, name, seed, std::cout);
  Chat(servant, chatter, address);
  chatter.AwaitEnds();
  std::cout << "quiet" << std::endl;

  while (std::cin.get() != EOF) {
  }
  // Unlike a destruction, a stop does not report the sends that it cancels, and so hides no end
  // that was missing.
  servant.api().Stop();
  servant.Destroy();
  chatter.Record();
  const std::string leftovers = baseline.Leftovers();
  std::cout << leftovers;
  return leftovers.empty() ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace
}  // namespace kelvo::test

int main(int argc, char** argv) {
  if (argc != 6) return EXIT_FAILURE;
  kelvo::test::Sandboxed(argv);
  return kelvo::test::Run(argv[1], std::stoul(argv[2]), argv[3], argv[4], argv[5]);
}
