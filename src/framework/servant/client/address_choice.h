#pragma once

#include <optional>

#include "framework/servant/client/connectors/link_target.h"

// How a connection settles on one address of its master. Each function blocks its caller, and
// gives up as soon as `engine` is closed.
namespace kelvo::core {

class ConfigManager;
class LinkEngine;
class MasterInfoInternal;

// Races the master's addresses, round after round for as long as the retry policy allows.
std::optional<LinkTarget> JudgeAvailableMaster(LinkEngine& engine, ConfigManager& config,
                                               const MasterInfoInternal& master);

// One short round, with the relays last.
std::optional<LinkTarget> JudgeAvailableMasterOnce(LinkEngine& engine, ConfigManager& config,
                                                   const MasterInfoInternal& master);

// For a master that is asked for by its WAN id: the relay that the service names, whose answer
// replaces `master`.
std::optional<LinkTarget> JudgeAvailableMasterForWanOnly(LinkEngine& engine, ConfigManager& config,
                                                         MasterInfoInternal& master);

}  // namespace kelvo::core
