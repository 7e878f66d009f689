#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/servant/client/direct_connect.h"
#include "framework/servant/client/heartbeat.h"
#include "framework/servant/client/link_dialer.h"
#include "framework/servant/client/link_handshake.h"
#include "framework/servant/client/link_options.h"
#include "framework/servant/client/link_outbox.h"
#include "framework/servant/client/link_owner.h"
#include "framework/servant/client/link_state.h"
#include "framework/servant/client/traffic_window.h"
#include "networking/net_protocols/sequence_filter.h"
#include "zemba/timer_queue.h"

namespace kelvo::core {

// One logical connection to a master, kept up over one link after the other by a network thread of
// its own: dial, handshake, then pass after pass of waiting, reading, ticking and writing. The
// thread sleeps until bytes arrive, something is queued or a deadline comes.
//
// The public operations are safe on any thread unless they say otherwise. What is private belongs
// to the network thread, but for the atomics and what `thread_mutex_` guards.
class LinkEngine {
 public:
  // A handshake still unfinished this long after the first link came up may be called overdue.
  // Six whole seconds are allowed in full: ages count whole milliseconds, and 6001 is the first
  // that is past them.
  static constexpr std::chrono::milliseconds kEstablishLimit{6001};
  // Time for the goodbye to reach the master before the link is closed.
  static constexpr std::chrono::milliseconds kGoodbyeLinger{300};
  // How long bytes that keep coming without a whole package put off the end of a link whose
  // heartbeats go unanswered, as the master allows its servants. A long command at any usable speed
  // arrives meanwhile; a body written a byte at a time would hold the servant for ever.
  static constexpr std::chrono::seconds kMostSilenceWhileMoving{30};
  static constexpr std::chrono::seconds kMostSilenceWhileMovingRelayed{60};

  // `owner` is not called before `Start`, and calls `Join` before it goes.
  LinkEngine(LinkServices& services, LinkOwner& owner, LinkOptions options);

  // Called once. It always leads to the owner's `OnEnded`: within this call, if the engine has been
  // joined already or gets no thread.
  void Start();
  // Asks the connection to end and returns at once.
  void Close(std::optional<int> reason = std::nullopt);
  // Closes, and waits until its threads are gone. On the network thread it only closes.
  void Join();
  bool OnNetworkThread() const { return std::this_thread::get_id() == thread_id_.load(); }

  // Takes over the settings that a master may change. Before `Start`, or on the network thread.
  void LoadRemoteConfig();
  // Drops the link and dials again.
  void RequestReset();
  // Handles `cmd` after `delay` as if it had just arrived.
  void HandleLater(CmdData cmd, std::chrono::milliseconds delay);

  const std::string& uuid() const { return uuid_; }
  const LinkLog& log() const { return log_; }
  LinkState& state() { return state_; }
  LinkDialer& dialer() { return dialer_; }
  LinkOutbox& outbox() { return outbox_; }
  Heartbeat& heartbeat() { return heartbeat_; }
  const LinkHandshake& handshake() const { return handshake_; }
  // The kind and the channel of the latest link. During `OnDialed` they are still those of the one
  // before.
  KelvoConnectionType connection_type() const;
  KelvoChannelType channel() const { return channel_; }

  // Since the first link came up. Network thread only.
  std::chrono::milliseconds age() const;

 private:
  enum class Intake { kDrained, kMoreWaiting, kLinkDown };

  void NetworkThread();
  void KeepLinksUp();
  bool CreateConnector();
  bool PauseBeforeRedial();
  void SayGoodbye();
  void Clear();

  void Serve(AbstractConnector& link);
  bool KeepServing() const;
  int MillisecondsToNextDeadline() const;
  Intake Receive(AbstractConnector& link);
  void TickTask(const AbstractConnector& link);
  void CheckHeartBeat(zemba::TimePoint now);
  void SendHeartBeat(zemba::TimePoint now);
  void CountMissedAnswer(zemba::TimePoint now);
  std::chrono::seconds MostSilenceWhileMoving() const;

  void HandleMessage(AbstractConnector& link, CmdData& cmd);
  void HandleCmd(CmdData& cmd);
  bool PassesOrderFilter(const CmdData& cmd);
  void HandleConnectResponse(CmdData& cmd);
  void HandleClose(const CmdData& cmd);
  void HandleNatInfo(const CmdData& cmd);

  LinkServices& services_;
  LinkOwner& owner_;
  const LinkOptions options_;
  const std::string uuid_;
  const LinkLog log_;

  LinkState state_;
  LinkDialer dialer_;
  LinkOutbox outbox_;
  Heartbeat heartbeat_;
  LinkHandshake handshake_;
  OrderFilter order_filter_;
  TrafficWindow traffic_;
  zemba::TimerQueue timers_;
  DirectConnect direct_;

  std::optional<zemba::TimePoint> first_link_time_;
  int handshakes_lost_ = 0;
  // Whether this link has carried a numbered command, or a part of a long message.
  bool commands_flow_ = false;
  // When this link last brought a whole package.
  zemba::TimePoint last_package_{};
  std::atomic<bool> reset_requested_{false};
  std::atomic<KelvoChannelType> channel_{kChannelTcp};

  std::mutex thread_mutex_;
  std::thread thread_;
  bool joined_ = false;
  std::atomic<std::thread::id> thread_id_{};
};

}  // namespace kelvo::core
