#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/net_adaptor.h"
#include "kelvo/zemba/logger.h"
#include "zemba/mapper.h"

namespace kelvo::core {

// Follows which of the host's adaptors a servant can use. One thread owns it.
class LocalAdaptors {
 public:
  struct Changes {
    bool any() const { return !added.empty() || !lost.empty(); }

    // New adaptors, and those that have a new address.
    std::vector<NetAdaptor> added;
    // The latter as they were before.
    std::vector<NetAdaptor> readdressed;
    std::vector<NetAdaptor> lost;
  };

  // Takes in the adaptors as they are now. One that has gone is listed once more, as not alive.
  Changes Update(const zemba::Mapper<std::string, NetAdaptor>& listed, const LoggerPtr& logger);
  // In the order of their uuids.
  std::vector<NetAdaptor> usable() const;
  void Clear() { usable_.clear(); }

 private:
  void NoteAlive(const NetAdaptor& adaptor, Changes& changes, const LoggerPtr& logger);
  void NoteGone(const NetAdaptor& adaptor, Changes& changes, const LoggerPtr& logger);

  std::map<std::string, NetAdaptor> usable_;
};

}  // namespace kelvo::core
