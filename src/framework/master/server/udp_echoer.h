#pragma once

#include "kelvo/zemba/executor.h"

namespace kelvo::core {

// The thread of a UDP echo client or server, one role at a time. Neither role exchanges datagrams:
// the heartbeats measure the delay of every link.
class UdpEchoer {
 public:
  void StartClient() { Start("udpechoclient", &UdpEchoer::ClientRunning); }
  void StartServer() { Start("udpechoserver", &UdpEchoer::ServerRunning); }
  void Stop() { executor_.Stop(/*drain=*/true); }

 private:
  void Start(const char* name, void (UdpEchoer::*role)()) {
    if (executor_.alive()) return;
    executor_.set_name(name);
    if (executor_.Start(1)) executor_.Submit([this, role] { (this->*role)(); });
  }

  void ClientRunning() {}
  void ServerRunning() {}

  zemba::FixedThreadPoolExecutor executor_{/*verbose=*/true};
};

}  // namespace kelvo::core
