#include "networking/net_discovery/lan_broadcast/local_broadcast_receiver.h"

namespace kelvo::core {

LocalBroadcastReceiver::LocalBroadcastReceiver(std::function<bool()> is_running)
    : shared_{.is_running = std::move(is_running)} {}

void LocalBroadcastReceiver::SetBroadcastPort(uint16_t port) {
  KELVO_LOG(shared_.logger, kLogInfo, "Set watching port {}", port);
  ports_ = {port};
}

void LocalBroadcastReceiver::AddBroadcastPort(uint16_t port) {
  KELVO_LOG(shared_.logger, kLogInfo, "Add watching port {}", port);
  ports_.insert(port);
}

void LocalBroadcastReceiver::SetLocalAdaptors(const Adaptors& adaptors) {
  adaptors_ = adaptors;
  ResetSocket();
}

void LocalBroadcastReceiver::Clear() {
  adaptors_.Clear();
  ResetSocket();
}

void LocalBroadcastReceiver::RecvBroadcast(std::set<std::string>& query_sources) {
  KELVO_LOG(shared_.logger, kLogDetail, "RecvBroadcast begin");
  const std::set<std::string> wanted = AddWantedReceivers();
  receivers_.ForEachDelete([&](const std::string& key, const auto& receiver, bool& remove) {
    const NetAdaptor& adaptor = receiver->adaptor();
    KELVO_LOG(shared_.logger, kLogDetail, "RecvBroadcast , adaptor {} , mac {}, uuid {}",
              adaptor.ip(), adaptor.mac(), adaptor.uuid());
    remove = !wanted.contains(key);
    if (!remove) Read(*receiver, query_sources);
  });
  KELVO_LOG(shared_.logger, kLogDetail, "RecvBroadcast end");
}

std::set<std::string> LocalBroadcastReceiver::AddWantedReceivers() {
  std::set<std::string> wanted;
  adaptors_.ForEach([&](const auto& adaptor) {
    for (const uint16_t port : ports_) {
      const std::string key = adaptor->ip() + ":" + std::to_string(port);
      bool inserted = false;
      receivers_.InsertGet(key, inserted, shared_, *adaptor, port);
      wanted.insert(key);
    }
  });
  return wanted;
}

void LocalBroadcastReceiver::Read(BroadcastReceiverInfo& receiver,
                                  std::set<std::string>& query_sources) {
  for (const Carrier carrier : BroadcastReceiverInfo::kCarriers) {
    BroadcastReceiverInfo::Heard heard = receiver.Receive(carrier);
    received_query_signal_ |= heard.ssdp_text;
    query_sources.merge(heard.query_sources);
    Deliver(receiver.adaptor(), std::move(heard.announcements), carrier);
    TraceRead(carrier);
  }
}

void LocalBroadcastReceiver::Deliver(const NetAdaptor& adaptor,
                                     BroadcastReceiverInfo::Announcements announcements,
                                     Carrier carrier) const {
  if (!callback_) return;
  for (BroadCastNotify& announcement : announcements) {
    callback_(BroadcastInfo(adaptor, std::move(announcement), carrier));
  }
}

void LocalBroadcastReceiver::TraceRead(Carrier carrier) const {
  switch (carrier) {
    case Carrier::kSsdp:
      KELVO_LOG(shared_.logger, kLogDetail, "RecvBroadcast , after ssdp");
      break;
    // Hosts are heard one by one only beside the subnet's broadcast, so this ends both.
    case Carrier::kUnicast:
      KELVO_LOG(shared_.logger, kLogDetail, "RecvBroadcast , after broadcast");
      break;
    case Carrier::kMulticast:
      KELVO_LOG(shared_.logger, kLogDetail, "RecvBroadcast , after multicast");
      break;
    default:
      break;
  }
}

}  // namespace kelvo::core
