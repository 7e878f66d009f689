#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "networking/net_discovery/lan_broadcast/local_broadcast_receiver.h"
#include "networking/net_discovery/lan_broadcast/local_broadcast_sender.h"

namespace kelvo::core {

// The sender and the receiver of one master or servant, kept on the same port and adaptors. The
// thread of the owner's run loop uses it; before and after that runs, the owner's start and stop.
class LanDiscovery {
 public:
  struct Options {
    std::shared_ptr<IoPollerThreadInterface> poller;
    std::function<bool()> is_running;
    LocalBroadcastReceiver::Callback on_announcement;
    // Group memberships are lost without notice, so the receiving sockets are renewed this often.
    std::chrono::milliseconds socket_lifetime;
    LocalBroadcastSender::MasterHooks master;
  };

  LanDiscovery(const ConfigManager& config, Options options);

  LocalBroadcastSender& sender() { return sender_; }

  // Takes the port from the configuration.
  void Start(const LoggerPtr& logger);
  void ChangePort(uint16_t port);
  // The last step of the run loop's thread, and then that of the stop.
  void CloseSockets();
  void Clear();

  // `listening_port` is announced with the adaptor's address; a servant has none.
  void AddAdaptor(const NetAdaptor& adaptor, int listening_port = 0);
  void RemoveAdaptor(const NetAdaptor& adaptor, int listening_port = 0);

  // The steps of a pass, in order. The last returns the addresses that asked for an announcement.
  void ApplyAdaptorChanges();
  void RenewOldSockets(zemba::TimePoint now = zemba::Clock::now());
  std::set<std::string> Receive();

 private:
  const ConfigManager& config_;
  const std::chrono::milliseconds socket_lifetime_;
  LocalBroadcastSender sender_;
  LocalBroadcastReceiver receiver_;
  LocalBroadcastReceiver::Adaptors adaptors_;
  bool adaptors_changed_ = false;
  std::optional<zemba::TimePoint> renewed_at_;
};

}  // namespace kelvo::core
