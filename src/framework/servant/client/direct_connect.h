#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/servant/client/direct_attempt.h"
#include "framework/servant/client/link_owner.h"
#include "framework/servant/client/link_services.h"
#include "zemba/clock.h"

namespace kelvo::core {

class RemoteConfig;

// Decides when a connection tries to move from a relay to a direct link, or from TCP to RUDP. It
// begins once the master has offered its addresses, and runs one attempt at a time.
//
// It belongs to the network thread, which never waits for an attempt. `mutex_` guards the changes
// of `attempts_`, so that `Cancel` may come from any thread.
class DirectConnect {
 public:
  // From the start of one attempt to the start of the next.
  static constexpr std::chrono::milliseconds kPacing{5000};
  // In the whole life of a connection.
  static constexpr size_t kMaxAttempts = 4;

  DirectConnect(LinkEngine& engine, LinkServices& services, LinkOwner& owner);

  void Configure(const RemoteConfig& remote);
  // Takes the master's serialised DirectConnectAddrs, in place of earlier ones.
  void HandleOffer(const std::string& message);
  void HandleNatText(const std::string& text);
  // Called on every pass over an established link.
  void Tick(zemba::TimePoint now);
  // When `Tick` has to be called next, unless an attempt's end makes that sooner.
  std::optional<zemba::TimePoint> next_due(zemba::TimePoint now) const;

  // Fails the running attempt, and starts no other.
  void Cancel();
  // Waits for the attempts' threads. Called when the network thread is gone.
  void Join();

 private:
  bool WantsAttempt() const;
  void HandleNAT(zemba::TimePoint now);
  DirectAttempt::Plan MakePlan() const;

  LinkEngine& engine_;
  LinkServices& services_;
  LinkOwner& owner_;

  std::atomic<bool> rudp_enabled_{false};
  std::vector<LinkTarget> addresses_;
  // The number of the first attempt that the latest offer has led to, or will.
  size_t first_for_offer_ = 0;
  std::optional<zemba::TimePoint> last_start_;

  std::mutex mutex_;
  std::vector<std::unique_ptr<DirectAttempt>> attempts_;
  bool cancelled_ = false;
};

}  // namespace kelvo::core
