#include "framework/servant/local_adaptors.h"

#include <utility>

namespace kelvo::core {

LocalAdaptors::Changes LocalAdaptors::Update(const zemba::Mapper<std::string, NetAdaptor>& listed,
                                             const LoggerPtr& logger) {
  Changes changes;
  for (const auto& adaptor : listed.Values()) {
    if (!adaptor->alive()) {
      NoteGone(*adaptor, changes, logger);
    } else if (adaptor->IsIpValid()) {
      NoteAlive(*adaptor, changes, logger);
    }
  }
  return changes;
}

void LocalAdaptors::NoteAlive(const NetAdaptor& adaptor, Changes& changes,
                              const LoggerPtr& logger) {
  const auto [entry, is_new] = usable_.try_emplace(adaptor.uuid(), adaptor);
  NetAdaptor& known = entry->second;
  if (!is_new) {
    if (known.ip() == adaptor.ip()) return;
    KELVO_LOG(logger, kLogInfo, "Adaptor changeip, uuid = {} , preip = {} , newip = {}",
              adaptor.uuid(), known.ip(), adaptor.ip());
    changes.readdressed.push_back(std::exchange(known, adaptor));
    KELVO_LOG(logger, kLogInfo, "Adaptor available , uuid = {} , ip = {}", adaptor.uuid(),
              adaptor.ip());
  }
  changes.added.push_back(adaptor);
}

void LocalAdaptors::NoteGone(const NetAdaptor& adaptor, Changes& changes, const LoggerPtr& logger) {
  const auto entry = usable_.extract(adaptor.uuid());
  if (entry.empty()) return;
  KELVO_LOG(logger, kLogInfo, "Adaptor unavailable, uuid = {} , ip = {},", adaptor.uuid(),
            entry.mapped().ip());
  changes.lost.push_back(entry.mapped());
}

std::vector<NetAdaptor> LocalAdaptors::usable() const {
  std::vector<NetAdaptor> adaptors;
  for (const auto& [uuid, adaptor] : usable_) adaptors.push_back(adaptor);
  return adaptors;
}

}  // namespace kelvo::core
