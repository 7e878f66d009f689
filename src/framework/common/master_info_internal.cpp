#include "framework/common/master_info_internal.h"

#include <algorithm>
#include <functional>

#include "common/json_utils.h"
#include "zemba/string_utils.h"

namespace kelvo::core {
namespace {

using SocketUtils::IpAddress;

constexpr char kTypeSeparator[] = "|";
constexpr char kAddressSeparator[] = ",";

template <typename ToText>
std::string Join(const std::vector<IpAddress>& addresses, ToText to_text) {
  std::string text;
  for (const IpAddress& address : addresses) {
    if (&address != &addresses.front()) text += kAddressSeparator;
    text += std::invoke(to_text, address);
  }
  return text;
}

// Returns whether that was a change.
template <typename T>
bool Take(T& stored, const T& heard) {
  return std::exchange(stored, heard) != heard;
}

}  // namespace

bool MasterInfoInternal::AddIpAddress(const IpAddress& address) {
  if (const auto known = std::ranges::find(ip_addresses_, address); known != ip_addresses_.end()) {
    known->set_last_seen(address.last_seen());
    return false;
  }
  if (address.channel() == kChannelTurn) {
    std::erase_if(ip_addresses_, [](const auto& old) { return old.channel() == kChannelTurn; });
    if (!address.extra_info().empty()) wanid_ = address.extra_info();
  }
  ip_addresses_.push_back(address);
  return true;
}

bool MasterInfoInternal::RemoveIpAddress(const IpAddress& address) {
  // A copy, since `address` may be one of the elements that the removal moves.
  return std::erase(ip_addresses_, IpAddress(address)) > 0;
}

bool MasterInfoInternal::ExistsIpAddress(const std::string& ip) const {
  return std::ranges::count(ip_addresses_, ip, &IpAddress::ip) > 0;
}

bool MasterInfoInternal::ExistsIpAddress(int channel, const std::string& ip, int port,
                                         const std::string& extra) const {
  return std::ranges::count(ip_addresses_, IpAddress(channel, ip, port, extra)) > 0;
}

bool MasterInfoInternal::SharesAddressWith(const MasterInfoInternal& other) const {
  return std::ranges::find_first_of(ip_addresses_, other.ip_addresses_) != ip_addresses_.end();
}

bool MasterInfoInternal::Merge(const MasterInfoInternal& heard, std::chrono::milliseconds now) {
  uuid_ = heard.uuid_;
  master_type_ = heard.master_type_;
  timestamp_ = now.count();

  bool changed = Take(master_code_, heard.master_code_);
  changed |= Take(master_info_, heard.master_info_);
  if (!heard.stream_turn_id_.empty() && !heard.stream_turn_ip_.empty() &&
      heard.stream_turn_port_ != 0) {
    changed |= Take(stream_turn_id_, heard.stream_turn_id_);
    changed |= Take(stream_turn_ip_, heard.stream_turn_ip_);
    changed |= Take(stream_turn_port_, heard.stream_turn_port_);
  }
  if (!heard.wanid_.empty()) changed |= Take(wanid_, heard.wanid_);
  for (IpAddress address : heard.ip_addresses_) {
    address.set_last_seen(now);
    changed |= AddIpAddress(address);
  }
  return changed;
}

void MasterInfoInternal::ClearWanData() {
  wanid_.clear();
  stream_turn_id_.clear();
  stream_turn_ip_.clear();
  stream_turn_port_ = 0;
  master_type_ = kKelvoMasterLan;
}

void MasterInfoInternal::Clear() {
  ip_addresses_.clear();
  master_code_.clear();
  master_info_.clear();
  timestamp_ = 0;
}

bool MasterInfoInternal::valid(std::chrono::milliseconds now) const {
  return !ip_addresses_.empty() && now - std::chrono::milliseconds(timestamp_) <= kValidFor;
}

int MasterInfoInternal::channel_ability() const {
  int ability = 0;
  for (const IpAddress& address : ip_addresses_) {
    ability |= IsLanAddress(address) ? kKelvoAbilityLan : kKelvoAbilityWan;
  }
  return ability;
}

std::string MasterInfoInternal::EncodeAddressToString() const {
  return std::to_string(master_type_) + kTypeSeparator +
         Join(ip_addresses_, &IpAddress::EncodeToString);
}

std::string MasterInfoInternal::EncodeAddressToReadableString() const {
  return std::to_string(master_type_) + kTypeSeparator +
         Join(ip_addresses_, &IpAddress::EncodeToReadableString);
}

bool MasterInfoInternal::ParseAddressFromEncodedString(const std::string& text) {
  const auto parts = zemba::StringUtils::Split(text, kTypeSeparator);
  if (parts.size() != 2) return false;
  master_type_ = static_cast<KelvoMasterType>(zemba::LexicalCast<int>(parts[0]));
  ip_addresses_.clear();
  for (const std::string& encoded : zemba::StringUtils::Split(parts[1], kAddressSeparator)) {
    if (const IpAddress address(encoded); address.IsValid()) ip_addresses_.push_back(address);
  }
  return true;
}

std::string MasterInfoInternal::ReadableIpAddrs() const {
  return Join(ip_addresses_, &IpAddress::ip);
}

std::string MasterInfoInternal::EncodeToStringFull() const {
  rapidjson::Document record(rapidjson::kObjectType);
  JsonUtils::AddMember(record, "uuid", uuid_);
  JsonUtils::AddMember(record, "wanid", wanid_);
  JsonUtils::AddMember(record, "master_code", master_code_);
  JsonUtils::AddMember(record, "master_info", master_info_);
  JsonUtils::AddMember(record, "stream_turn_id", stream_turn_id_);
  JsonUtils::AddMember(record, "stream_turn_ip", stream_turn_ip_);
  record.AddMember("stream_turn_port", unsigned{stream_turn_port_}, record.GetAllocator());
  JsonUtils::AddMember(record, "addresses", EncodeAddressToString());
  return JsonUtils::ToString(record);
}

bool MasterInfoInternal::ParseFromEncodedStringFull(const rapidjson::Value& value) {
  if (!value.IsObject()) return false;
  uuid_ = JsonUtils::GetStringMember(value, "uuid");
  wanid_ = JsonUtils::GetStringMember(value, "wanid");
  master_code_ = JsonUtils::GetStringMember(value, "master_code");
  master_info_ = JsonUtils::GetStringMember(value, "master_info");
  stream_turn_id_ = JsonUtils::GetStringMember(value, "stream_turn_id");
  stream_turn_ip_ = JsonUtils::GetStringMember(value, "stream_turn_ip");
  stream_turn_port_ = static_cast<uint16_t>(JsonUtils::GetIntMember(value, "stream_turn_port"));
  return ParseAddressFromEncodedString(JsonUtils::GetStringMember(value, "addresses"));
}

KelvoMasterInfo MasterInfoInternal::ToKelvoMasterInfo() const {
  KelvoMasterInfo record;
  record.uuid = uuid_;
  record.addresses = EncodeAddressToString();
  record.master_info = master_info_;
  record.master_code = master_code_;
  record.self = self_;
  record.timestamp = timestamp_;
  return record;
}

}  // namespace kelvo::core
