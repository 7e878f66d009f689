#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/common/master_info_manager.h"

// Which master a servant dials.
namespace kelvo::core {

// The masters that an auto-connect pass tries, in order: the newest LAN master and the newest WAN
// master, as far as their type is `wanted` and they have been heard of lately; the fresher first.
std::vector<MasterInfoInternal> AutoConnectCandidates(const MasterInfoManager& known,
                                                      const std::set<KelvoMasterType>& wanted);

// The master that a host names by an address list, or by "TURNID:" and a WAN id. Nothing when the
// text is neither, or is a list of another type than LAN or WAN, or without one address that can
// be read on channel 0 or 2. `info` is for the log.
std::optional<MasterInfoInternal> NamedMaster(const MasterInfoManager& known,
                                              const std::string& encoded_addr,
                                              const std::string& info, const LoggerPtr& logger);

}  // namespace kelvo::core
