#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/master/server/zq_rudp_connection.h"
#include "kelvo/zemba/executor.h"
#include "zq/nat/puncher.h"

namespace kelvo::core {

// What the master knows of a servant's connection that asks for a punch.
struct NatRequest {
  // The uuid of its connect request.
  std::string uid;
  // With one, the punch datagrams are enciphered.
  std::optional<crypto::peerkey_s> key;
  std::string stun_server;
  PortRange local_ports;
  // Carries a serialised RudpNatInfo back to it. Called on the "RudpConnectionThread".
  std::function<void(const std::string& uid, const std::string& nat_info)> answer;
};

// The master's side of one punch, from the servant's request to the link that it leads to. Its own
// thread does all that blocks, and the "RudpConnectionThread" passes the texts on in order.
//
// The public operations are safe on any thread but those two. `mutex_` guards `closed_` and
// `connection_`; `heard_from_servant_` and `pending_text_` belong to the "RudpConnectionThread".
class RudpNatSetup {
 public:
  // How long the servant may take to connect over the punched path.
  static constexpr std::chrono::milliseconds kAcceptLimit{10'000};
  // How long a text of the servant waits for the master's NAT object.
  static constexpr std::chrono::milliseconds kTextPatience{2000};

  using ConnectionPtr = std::shared_ptr<RudpConnection>;

  // Both are called on the setup's thread.
  struct Hooks {
    // Makes a connection of the socket that was accepted.
    std::function<ConnectionPtr(rudp::UniqueSocket)> adopt;
    // The thread's last step, with null after a failure.
    std::function<void(const ConnectionPtr&)> on_finished;
  };

  // Starts at once. Without a thread to run on, it is over.
  RudpNatSetup(NatRequest request, Hooks hooks, LoggerPtr logger);
  // Closes, and joins the threads.
  ~RudpNatSetup();

  // Takes a text from the servant's side of the punch. It is dropped once the punch has ended.
  void RecvZqNatCmd(const std::string& text);
  // Fails the setup, or closes the link that it has made. It does not wait.
  void Close();
  // Whether the setup has failed or its link is closed, so that destroying it takes no time.
  bool IsOver() const;

 private:
  void Run();
  rudp::UniqueSocket RudpNat();
  ConnectionPtr Establish(rudp::UniqueSocket socket);
  void OnServerNatEvent(int type, int message, const zq_kvlist* list);
  void SendZqNatCmd(const std::string& text);
  void HandleServantText(const std::string& text);

  const NatRequest request_;
  const Hooks hooks_;
  const LoggerPtr logger_;
  std::atomic<bool> finished_{false};

  mutable std::mutex mutex_;
  bool closed_ = false;
  ConnectionPtr connection_;

  // The servant's NAT object hears nothing before it has spoken, so until then the master's latest
  // text waits here.
  bool heard_from_servant_ = false;
  std::string pending_text_;

  nat::Puncher puncher_;
  zemba::FixedThreadPoolExecutor executor_;
  std::thread thread_;
};

}  // namespace kelvo::core
