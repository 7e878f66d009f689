#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "networking/net_discovery/lan_broadcast/broadcast_receiver_info.h"
#include "networking/net_protocols/broadcast_info.h"
#include "zemba/mapper.h"

namespace kelvo::core {

// The listening half of LAN discovery. It hears every carrier on every adaptor, whatever the
// configuration says, and this host's own announcements too. Used only on the thread of its owner's
// run loop, where the callback runs as well.
class LocalBroadcastReceiver {
 public:
  using Adaptors = zemba::Mapper<std::string, NetAdaptor>;
  using Callback = std::function<void(const BroadcastInfo&)>;

  // A pass is cut short once `is_running` is false.
  explicit LocalBroadcastReceiver(std::function<bool()> is_running);

  void set_logger(const LoggerPtr& logger) { shared_.logger = logger; }

  // Makes `port` the only watched one, or one more, from the next pass on.
  void SetBroadcastPort(uint16_t port);
  void AddBroadcastPort(uint16_t port);
  // `adaptors` is keyed by address. Also resets the sockets.
  void SetLocalAdaptors(const Adaptors& adaptors);
  void SetBroadcastReceivedCallback(Callback callback) { callback_ = std::move(callback); }

  // Hands over the announcements that came since the last pass, and adds the addresses that asked
  // for one to `query_sources`. Never waits.
  void RecvBroadcast(std::set<std::string>& query_sources);

  // Closes all sockets; the next pass opens new ones.
  void ResetSocket() { receivers_.Clear(); }
  // Also forgets the adaptors.
  void Clear();

  // Whether an SSDP text of ours has come since the last reset of this flag.
  bool received_query_signal() const { return received_query_signal_; }
  void reset_received_query_signal() { received_query_signal_ = false; }

 private:
  // Makes a receiver for each adaptor and port that has none, and returns the keys of all those.
  std::set<std::string> AddWantedReceivers();
  void Read(BroadcastReceiverInfo& receiver, std::set<std::string>& query_sources);
  void Deliver(const NetAdaptor& adaptor, BroadcastReceiverInfo::Announcements announcements,
               Carrier carrier) const;
  void TraceRead(Carrier carrier) const;

  BroadcastReceiverInfo::Shared shared_;
  Adaptors adaptors_;
  std::set<uint16_t> ports_;
  Callback callback_;
  bool received_query_signal_ = false;
  zemba::Mapper<std::string, BroadcastReceiverInfo> receivers_{"localbroadcastadaptors"};
};

}  // namespace kelvo::core
