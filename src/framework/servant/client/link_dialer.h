#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/servant/client/connectors/connector_factory.h"
#include "framework/servant/client/link_log.h"
#include "framework/servant/client/link_owner.h"
#include "framework/servant/client/link_state.h"

namespace kelvo::core {

// Provides a connection with one link after the other. The network thread dials, uses and drops
// the connector; `mutex_` lets other threads wake it, cancel its dial or offer a better link.
class LinkDialer {
 public:
  // Until the first dial, the link in use counts as one over `first_channel`.
  LinkDialer(LinkState& state, LinkOwner& owner, const LinkLog& log, ConnectorOptions options,
             KelvoChannelType first_channel);

  // Dials until a link is up. False when the owner has given up or the connection is to end.
  bool Dial();
  void Drop();
  // Null between two links.
  AbstractConnector* connector() const { return connector_.get(); }
  // That of the link in use or, while one is dialled, of that one. Safe on any thread.
  KelvoChannelType channel_in_use() const { return channel_in_use_; }
  void ClearFailures() { failures_ = 0; }

  // The operations below are safe on any thread.

  // Ends the network thread's wait on its link.
  void Wake();
  // Also fails a dial that is under way. Called once the state says closed.
  void Cancel();
  // Makes `connected` the next link, in place of the one in use. When it fails, dialing goes on as
  // before.
  void HandOver(std::shared_ptr<AbstractConnector> connected, KelvoChannelType channel);
  // Gives up the link in use, and sends every later dial to `target` instead of asking the owner.
  void Redirect(LinkTarget target);
  // Whether one of the two waits for the link in use to be dropped.
  bool switch_pending() const { return switch_pending_; }

 private:
  bool AdoptHandedOver();
  LinkTarget NextTarget();
  bool TryTarget(const LinkTarget& target, std::string& error);
  void Install(std::shared_ptr<AbstractConnector> connector);
  void AnnounceSwitch();

  LinkState& state_;
  LinkOwner& owner_;
  const LinkLog& log_;
  const ConnectorOptions options_;
  std::atomic<KelvoChannelType> channel_in_use_;
  int failures_ = 0;

  std::mutex mutex_;
  std::shared_ptr<AbstractConnector> connector_;  // The network thread reads it without the lock.
  std::shared_ptr<AbstractConnector> handed_over_;
  KelvoChannelType handed_over_channel_ = kChannelTcp;
  std::optional<LinkTarget> redirect_;
  std::atomic<bool> switch_pending_{false};
};

}  // namespace kelvo::core
