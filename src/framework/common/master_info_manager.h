#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "framework/common/clock.h"
#include "framework/common/master_info_internal.h"
#include "kelvo/zemba/logger.h"

namespace kelvo::core {

// The masters that a participant has heard of, by uuid. Where a lookup matches several, the last in
// uuid order wins. Any thread may call it: `mutex_` guards the records, and lookups return copies.
class MasterInfoManager {
 public:
  using EncodedList = KelvoString<20480>;

  static constexpr std::chrono::seconds kLanAddressLifetime{15};
  static constexpr std::chrono::seconds kRelayAddressLifetime{25};

  // `master_id` names the master whose addresses never expire: the local one, or the one in use.
  MasterInfoManager(std::function<std::string()> master_id, MillisecondClock wall_clock);

  // Only while no other thread uses the manager.
  void set_logger(LoggerPtr logger) { logger_ = std::move(logger); }

  // Merges `info` into the record of its uuid and refreshes it. True when that changed it.
  bool Add(const MasterInfoInternal& info, bool self);
  // Drops the addresses that have not been heard of for their lifetime, and the masters that have
  // none. True when an address expired.
  bool Check();

  bool Delete(const std::string& uuid);
  void DeleteByWanId(const std::string& wanid);
  void RemoveMastersByAddr(const std::string& ip);
  void Clear();

  // These leave `out` alone when they find nothing.
  bool Get(const std::string& uuid, MasterInfoInternal& out) const;
  // Also finds a master whose info text is a JSON object with this "panelId".
  bool FindByWanId(const std::string& wanid, MasterInfoInternal& out) const;
  // `KelvoChannelAbility` bits; 0 for an unknown master.
  int GetChannelAbilityByWanId(const std::string& wanid) const;
  // Gives `record` the uuid of the known master that shares an address with it, if any.
  void MatchUUID(MasterInfoInternal& record) const;
  // Gives `record` the addresses known under its uuid.
  void MergeAddr(MasterInfoInternal& record) const;
  // The age of the first master that shares an address with `record`, or the largest int64.
  int64_t MilliSecondsFromLastBroadCastReceived(const MasterInfoInternal& record) const;

  // The record of each type that was merged last, even if it has expired since.
  MasterInfoInternal latest_lan_master_info() const;
  MasterInfoInternal latest_wan_master_info() const;

  // By age in milliseconds, so the freshest comes first.
  std::multimap<int64_t, KelvoMasterInfo> GetAll() const;
  bool Empty() const;
  bool IsWanEmpty() const;
  // Logs every master.
  void Dump() const;

  // A JSON array of the masters that fit, without the local one.
  EncodedList GetAllMasterInfosEncoded() const;
  // Merges such an array. Returns 0, or -34 with no change for any other text.
  int PutEncodedMasterInfos(const char* text, int len);

 private:
  // These need `mutex_`.
  bool DoAdd(const MasterInfoInternal& info, bool self);
  bool ExpireAddresses(MasterInfoInternal& entry, std::chrono::milliseconds now) const;

  const std::function<std::string()> master_id_;
  const MillisecondClock clock_;
  LoggerPtr logger_;

  mutable std::mutex mutex_;
  std::map<std::string, MasterInfoInternal> masters_;
  MasterInfoInternal latest_lan_;
  MasterInfoInternal latest_wan_;
};

}  // namespace kelvo::core
