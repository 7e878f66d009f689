#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/servant/client/connectors/connector_factory.h"

namespace kelvo::core {

class LinkEngine;

// One try, on a thread of its own, at a better link than the one in use: a punched RUDP link, or
// for a relayed connection also plain TCP to one of the master's addresses. What it finds goes to
// the engine's dialer; a failure leaves the connection as it is.
//
// The public operations are safe on any thread. `mutex_` guards `connector_` and `cancelled_`.
class DirectAttempt {
 public:
  struct Plan {
    // Never empty.
    std::vector<LinkTarget> addresses;
    ConnectorOptions connector_options;
    std::optional<crypto::peerkey_s> key;
    // Whether the configuration asks for RUDP, which may change while the attempt runs.
    const std::atomic<bool>& rudp_enabled;
  };

  // Starts at once. Without a thread to run on, it has failed.
  DirectAttempt(LinkEngine& engine, Plan plan);
  // Cancels and joins. Giving up the last RUDP link of the process can take a moment.
  ~DirectAttempt();

  // Makes the attempt fail promptly. A link that it has handed over is not affected.
  void Cancel();
  // Passes on a text from the master's side of the punch.
  void RecvZqNatCmd(const std::string& text);

  bool running() const { return outcome_ == Outcome::kOpen; }
  bool succeeded() const { return outcome_ == Outcome::kSucceeded; }

 private:
  enum class Outcome { kOpen, kSucceeded, kFailed };

  bool Run();
  void PutOwnSubnetsFirst();
  bool TryRudp();
  bool TryTcp();
  std::shared_ptr<AbstractConnector> Connect(const LinkTarget& target);
  bool Track(std::shared_ptr<AbstractConnector> connector);
  bool relayed() const;

  LinkEngine& engine_;
  Plan plan_;
  std::atomic<Outcome> outcome_{Outcome::kOpen};

  std::mutex mutex_;
  std::shared_ptr<AbstractConnector> connector_;
  bool cancelled_ = false;

  std::thread thread_;
};

}  // namespace kelvo::core
