#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "networking/net_protocols/kelvo.pb.h"

namespace kelvo::core {

// The most participants that a servant keeps at once. A master serves no more servants than its
// process has descriptors, 1,024 by default on Linux and fewer on macOS, and names no more
// receivers than this in one command. A master that tells of more is not one to believe, and a
// servant that believed it would hold some 550 bytes for each.
inline constexpr size_t kMaxParticipants = 4'096;

// Why a participant that a master tells of is not to be kept, or null when it may be: an id that a
// host would get cut short, or an id or info longer than a master takes from its own servants.
const char* ParticipantFault(std::string_view uuid, std::string_view info);

// The entries of a BatchConnectionInfoNotify, decoded one at a time so that a long list costs no
// more than the entries kept.
struct RoomList {
  // The first `most` entries that may be kept.
  std::vector<ConnectionInfo> entries;
  // Those with a fault, or longer than any notice of a master's, and those beyond `most`.
  size_t refused = 0;
  size_t left_out = 0;
};
// Nothing when `batch` does not decode, as nothing of it would as a whole message.
std::optional<RoomList> ReadRoomList(std::string_view batch, size_t most);

}  // namespace kelvo::core
