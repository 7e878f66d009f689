#pragma once

#include <rapidjson/fwd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/ip_address.h"
#include "framework/common/clock.h"
#include "kelvo/records.h"

namespace kelvo::core {

// Whether an address reaches its master without a relay.
inline bool IsLanAddress(const SocketUtils::IpAddress& address) {
  return address.channel() == kChannelTcp || address.channel() == kChannelRudp;
}

// What is known of one master. A plain value, copied in and out of `MasterInfoManager`.
class MasterInfoInternal {
 public:
  using IpAddress = SocketUtils::IpAddress;

  // For how long after its last refresh a record is worth a connection attempt.
  static constexpr std::chrono::seconds kValidFor{15};

  // Appends an address and returns true, or refreshes an equal one and returns false. A relay
  // address replaces the former one, and its extra text becomes the WAN id.
  bool AddIpAddress(const IpAddress& address);
  bool RemoveIpAddress(const IpAddress& address);
  bool ExistsIpAddress(const std::string& ip) const;
  bool ExistsIpAddress(int channel, const std::string& ip, int port,
                       const std::string& extra) const;
  bool SharesAddressWith(const MasterInfoInternal& other) const;
  // Takes in what was heard of this master at the wall-clock time `now`. True when that brought
  // something new: a code, an info text, a WAN id, a stream relay or an address.
  bool Merge(const MasterInfoInternal& heard, std::chrono::milliseconds now);
  // Forgets the WAN id and the stream relay, which are of no use without a relay address.
  void ClearWanData();
  // Empties the addresses, the code, the info and the timestamp. The identity stays.
  void Clear();

  // Has an address and was refreshed within `kValidFor` of the wall-clock time `now`.
  bool valid(std::chrono::milliseconds now = WallTime()) const;
  bool WanIdOnly() const { return uuid_.empty() && !wanid_.empty(); }
  // `KelvoChannelAbility` bits.
  int channel_ability() const;

  // The address list: the master type, "|", then the addresses separated by commas.
  std::string EncodeAddressToString() const;
  std::string EncodeAddressToReadableString() const;
  // Takes the type and the valid addresses of such a list. False, with no change, unless the text
  // has exactly two parts.
  bool ParseAddressFromEncodedString(const std::string& text);
  // The bare ips, separated by commas.
  std::string ReadableIpAddrs() const;

  // The JSON object that stands for this master in the master list.
  std::string EncodeToStringFull() const;
  // False for anything but an object, and, after taking the other members, for a bad address list.
  bool ParseFromEncodedStringFull(const rapidjson::Value& value);

  KelvoMasterInfo ToKelvoMasterInfo() const;

  const std::vector<IpAddress>& ip_addresses() const { return ip_addresses_; }
  std::vector<IpAddress>& ip_addresses() { return ip_addresses_; }
  const std::string& uuid() const { return uuid_; }
  const std::string& wanid() const { return wanid_; }
  const std::string& master_code() const { return master_code_; }
  const std::string& master_info() const { return master_info_; }
  const std::string& stream_turn_id() const { return stream_turn_id_; }
  const std::string& stream_turn_ip() const { return stream_turn_ip_; }
  uint16_t stream_turn_port() const { return stream_turn_port_; }
  bool self() const { return self_; }
  // The last refresh, in wall-clock milliseconds.
  int64_t timestamp() const { return timestamp_; }
  KelvoMasterType master_type() const { return master_type_; }

  void set_uuid(std::string uuid) { uuid_ = std::move(uuid); }
  void set_wanid(std::string wanid) { wanid_ = std::move(wanid); }
  void set_master_code(std::string code) { master_code_ = std::move(code); }
  void set_master_info(std::string info) { master_info_ = std::move(info); }
  void set_stream_turn_id(std::string id) { stream_turn_id_ = std::move(id); }
  void set_stream_turn_ip(std::string ip) { stream_turn_ip_ = std::move(ip); }
  void set_stream_turn_port(uint16_t port) { stream_turn_port_ = port; }
  void set_self(bool self) { self_ = self; }
  void set_timestamp(int64_t timestamp) { timestamp_ = timestamp; }
  void set_master_type(KelvoMasterType type) { master_type_ = type; }

 private:
  std::vector<IpAddress> ip_addresses_;
  std::string uuid_;
  std::string wanid_;
  std::string master_code_;
  std::string master_info_;
  std::string stream_turn_id_;
  std::string stream_turn_ip_;
  uint16_t stream_turn_port_ = 0;
  bool self_ = false;
  int64_t timestamp_ = 0;
  KelvoMasterType master_type_ = kKelvoMasterLan;
};

}  // namespace kelvo::core
