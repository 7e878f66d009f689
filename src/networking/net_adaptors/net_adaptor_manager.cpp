#include "networking/net_adaptors/net_adaptor_manager.h"

#include <utility>

#include "networking/net_monitor/adaptor_lookup.h"

namespace kelvo::core {

NetAdaptorManager::Table& NetAdaptorManager::GetAllNetworkAdaptors() {
  auto records = LookUpAdaptors();
  if (!records) {
    // Taken for an empty list, it would close every servant's connection.
    if (!std::exchange(lookup_failing_, true)) {
      KELVO_LOG(logger_, kLogWarning, "Adaptor look-up failed, adaptors kept as they were");
    }
    return adaptors_;
  }
  if (std::exchange(lookup_failing_, false)) {
    KELVO_LOG(logger_, kLogInfo, "Adaptor look-up works again");
  }
  std::set<std::string> listed;
  for (auto& record : *records) {
    Refresh(record["ip"], record["mask"], record["mac"]);
    listed.insert(record["ip"]);
  }
  RetireAllBut(listed);
  return adaptors_;
}

void NetAdaptorManager::Refresh(const std::string& ip, const std::string& mask,
                                const std::string& mac) {
  // In place, because users hold on to the adaptor.
  bool inserted = false;
  *adaptors_.InsertGet(ip, inserted) =
      NetAdaptor(ip, ip, mask, mac, kAdaptorGeneric, /*alive=*/true, /*link_speed_mbps=*/0);
}

void NetAdaptorManager::RetireAllBut(const std::set<std::string>& listed) {
  adaptors_.ForEachDelete([&](const std::string& ip, const Table::Pointer& adaptor, bool& erase) {
    if (listed.contains(ip)) return;
    if (adaptor->alive()) {
      adaptor->set_alive(false);
      KELVO_LOG(logger_, kLogInfo, "Disable adaptor: {}", ip);
    } else {
      erase = true;
      KELVO_LOG(logger_, kLogInfo, "Erase adaptor: {}", ip);
    }
  });
}

}  // namespace kelvo::core
