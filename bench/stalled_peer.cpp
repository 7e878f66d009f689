// kelvo_bench_peer OWN_IP MASTER_IP MASTER_PORT UUID
//
// A servant that joins the master and then reads nothing, so that whatever the master sends it
// stays with the master. It speaks the wire itself, since the library would go on reading. It
// prints "joined" once it has joined. For each line "COUNT BYTES WITNESS" of its input it sends
// COUNT commands of BYTES bytes to itself, and then one to the member WITNESS, which tells that the
// master has taken those before it. It ends with its input.
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/network.h"
#include "support/sandbox.h"
#include "support/wire_peer.h"

namespace kelvo::bench {
namespace {

using core::Cmd;
using core::CmdData;
using core::OpType;

CmdData Command(const std::string& receiver, int64_t sid, std::string text) {
  CmdData cmd(OpType::kRequest, Cmd::kCmdV1, "", std::move(text));
  cmd.body().set_sid(sid);
  cmd.body().add_targets(receiver);
  return cmd;
}

void Serve(const std::string& own_ip, const std::string& master_ip, int master_port,
           const std::string& uuid) {
  const test::Host host(own_ip);
  test::WirePeer peer(host, uuid);
  peer.Dial(master_ip, master_port);
  peer.ExchangeKeys();
  if (test::PayloadOf<core::ConnectResp>(peer.RequestConnection().back()).error() != 0) {
    throw std::runtime_error("the master refused the peer");
  }
  // The second round lets the master take the acknowledgements of the first.
  peer.Sync();
  peer.Sync();
  std::cout << "joined" << std::endl;

  int64_t sid = 0;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    size_t count = 0;
    size_t bytes = 0;
    std::string witness;
    if (!(words >> count >> bytes >> witness)) throw std::runtime_error("a bad line: " + line);
    for (size_t i = 0; i < count; ++i) peer.Send(Command(uuid, ++sid, std::string(bytes, 'f')));
    peer.Send(Command(witness, ++sid, "that was all"));
  }
}

}  // namespace
}  // namespace kelvo::bench

int main(int argc, char** argv) {
  argv = kelvo::test::Sandboxed(argv);
  if (argc != 5) {
    std::fputs("usage: kelvo_bench_peer OWN_IP MASTER_IP MASTER_PORT UUID\n", stderr);
    return 2;
  }
  try {
    kelvo::bench::Serve(argv[1], argv[2], std::stoi(argv[3]), argv[4]);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvo_bench_peer: %s\n", error.what());
    return 1;
  }
}
