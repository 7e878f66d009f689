// kelvo_bench_peer OWN_IP MASTER_IP MASTER_PORT UUID
//
// A servant that joins the master and then reads nothing, so that whatever the master sends it
// stays with the master. It speaks the wire itself, since the library would go on reading. It
// prints "joined" once it has joined, and then takes one order a line of its input:
//   COUNT BYTES WITNESS  sends COUNT commands of BYTES bytes to itself, and then one to the member
//                        WITNESS, which tells that the master has taken those before it;
//   flood COUNT NAMES    sends COUNT commands to NAMES names that nobody holds, and prints
//                        "flooded" once it has written them;
//   join COUNT INFO      has COUNT more servants join, one after another, each with an info of INFO
//                        bytes, which read nothing after their handshake and acknowledge nothing,
//                        but send heartbeats; it prints "joined N" once N of them have joined;
//   leave                has those servants say goodbye, and prints "left".
// It ends with its input.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "networking/net_protocols/kelvo.pb.h"
#include "support/network.h"
#include "support/sandbox.h"
#include "support/wire_peer.h"

namespace kelvo::bench {
namespace {

using core::Cmd;
using core::CmdData;
using core::OpType;

constexpr std::chrono::seconds kHeartbeatInterval{1};

CmdData Command(const std::vector<std::string>& receivers, int64_t sid, std::string text) {
  CmdData cmd(OpType::kRequest, Cmd::kCmdV1, "", std::move(text));
  cmd.body().set_sid(sid);
  for (const std::string& receiver : receivers) cmd.body().add_targets(receiver);
  return cmd;
}

CmdData Heartbeat() {
  core::HeartBeatDelay beat;
  beat.set_delay(0);
  return CmdData(OpType::kHeartbeat, Cmd::kHeartbeat, "", core::SerializeMessage(beat));
}

void Join(test::WirePeer& peer, const std::string& master_ip, int master_port) {
  peer.Dial(master_ip, master_port);
  peer.ExchangeKeys();
  if (test::PayloadOf<core::ConnectResp>(peer.RequestConnection().back()).error() != 0) {
    throw std::runtime_error("the master refused " + peer.uuid());
  }
}

// Servants that joined and keep beating, from a thread of their own, until they leave.
class SilentCrowd {
 public:
  SilentCrowd(const test::Host& host, std::string master_ip, int master_port, std::string prefix)
      : host_(host),
        master_ip_(std::move(master_ip)),
        master_port_(master_port),
        prefix_(std::move(prefix)),
        beating_([this] { Beat(); }) {}
  ~SilentCrowd() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    woken_.notify_all();
    beating_.join();
  }

  void Join(size_t count, size_t info_bytes) {
    for (size_t i = 0; i < count; ++i) {
      test::WirePeer peer(host_, prefix_ + std::to_string(peers_.size()));
      peer.request.set_info(std::string(info_bytes, 'i'));
      peer.acknowledges = false;
      bench::Join(peer, master_ip_, master_port_);
      {
        std::lock_guard lock(mutex_);
        peers_.push_back(std::move(peer));
      }
      std::cout << "joined " << peers_.size() << std::endl;
    }
  }

  void Leave() {
    std::lock_guard lock(mutex_);
    for (test::WirePeer& peer : peers_) {
      peer.SendUnnumbered(CmdData(OpType::kRequest, Cmd::kConnectionClose));
    }
    peers_.clear();
  }

 private:
  void Beat() {
    std::unique_lock lock(mutex_);
    while (!woken_.wait_for(lock, kHeartbeatInterval, [this] { return stopping_; })) {
      for (test::WirePeer& peer : peers_) peer.SendUnnumbered(Heartbeat());
    }
  }

  const test::Host& host_;
  const std::string master_ip_;
  const int master_port_;
  const std::string prefix_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool stopping_ = false;
  std::deque<test::WirePeer> peers_;
  std::thread beating_;
};

void Serve(const std::string& own_ip, const std::string& master_ip, int master_port,
           const std::string& uuid) {
  const test::Host host(own_ip);
  test::WirePeer peer(host, uuid);
  Join(peer, master_ip, master_port);
  // The second round lets the master take the acknowledgements of the first.
  peer.Sync();
  peer.Sync();
  std::cout << "joined" << std::endl;

  SilentCrowd crowd(host, master_ip, master_port, uuid + "_");
  int64_t sid = 0;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string order;
    words >> order;
    size_t count = 0;
    size_t bytes = 0;
    if (order == "leave") {
      crowd.Leave();
      std::cout << "left" << std::endl;
    } else if (order == "join" && words >> count >> bytes) {
      crowd.Join(count, bytes);
    } else if (order == "flood" && words >> count >> bytes) {
      std::vector<std::string> names;
      for (size_t i = 0; i < bytes; ++i) names.push_back("n" + std::to_string(i));
      for (size_t i = 0; i < count; ++i) peer.Send(Command(names, ++sid, "flood"));
      std::cout << "flooded" << std::endl;
    } else if (std::string witness;
               std::istringstream(order) >> count && words >> bytes >> witness) {
      for (size_t i = 0; i < count; ++i) peer.Send(Command({uuid}, ++sid, std::string(bytes, 'f')));
      peer.Send(Command({witness}, ++sid, "that was all"));
    } else {
      throw std::runtime_error("a bad line: " + line);
    }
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
