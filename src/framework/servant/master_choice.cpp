#include "framework/servant/master_choice.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace kelvo::core {
namespace {

constexpr std::string_view kWanIdPrefix = "TURNID:";

// A host writes the type by its number alone.
bool NamesAMasterType(std::string_view type) {
  return type == std::to_string(kKelvoMasterLan) || type == std::to_string(kKelvoMasterWan);
}

// Reads a list that a host wrote, keeping the addresses of the channels that a join dials. False
// for a mistyped master type, and when no address is left, since then no dial could answer.
bool ReadDialableList(const std::string& text, MasterInfoInternal& master) {
  // Bars ahead of the type are skipped, as the reader of the list does.
  const size_t start = std::min(text.find_first_not_of('|'), text.size());
  const std::string_view type = std::string_view(text).substr(start, text.find('|', start) - start);
  if (!NamesAMasterType(type) || !master.ParseAddressFromEncodedString(text)) return false;
  std::erase_if(master.ip_addresses(), [](const SocketUtils::IpAddress& address) {
    return address.channel() != kChannelTcp && address.channel() != kChannelTurn;
  });
  return !master.ip_addresses().empty();
}

}  // namespace

std::vector<MasterInfoInternal> AutoConnectCandidates(const MasterInfoManager& known,
                                                      const std::set<KelvoMasterType>& wanted) {
  std::vector<MasterInfoInternal> candidates;
  const auto consider = [&](KelvoMasterType type, MasterInfoInternal master) {
    const bool is_wanted = wanted.contains(type) || wanted.contains(kKelvoMasterBoth);
    if (is_wanted && master.valid()) candidates.push_back(std::move(master));
  };
  consider(kKelvoMasterLan, known.latest_lan_master_info());
  consider(kKelvoMasterWan, known.latest_wan_master_info());
  std::ranges::stable_sort(candidates, std::greater(), &MasterInfoInternal::timestamp);
  return candidates;
}

std::optional<MasterInfoInternal> NamedMaster(const MasterInfoManager& known,
                                              const std::string& encoded_addr,
                                              const std::string& info, const LoggerPtr& logger) {
  MasterInfoInternal master;
  if (encoded_addr.starts_with(kWanIdPrefix)) {
    const std::string wan_id = encoded_addr.substr(kWanIdPrefix.size());
    // Every LAN master has the empty WAN id, so that one names none of them.
    if (wan_id.empty()) return std::nullopt;
    const bool found = known.FindByWanId(wan_id, master);
    known.Dump();
    KELVO_LOG(logger, kLogInfo,
              "CONNECT: Try find specific turnid, turnid = {}, find_result = {}, info = {}", wan_id,
              found, info);
    // The connection asks the relay service for the addresses of such a record.
    if (!found) master.set_wanid(wan_id);
  } else if (!ReadDialableList(encoded_addr, master)) {
    return std::nullopt;
  }
  known.MatchUUID(master);
  return master;
}

}  // namespace kelvo::core
