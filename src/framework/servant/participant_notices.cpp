#include "framework/servant/participant_notices.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "common/header.h"
#include "common/proto_utils.h"

namespace kelvo::core {
namespace {

using google::protobuf::internal::WireFormatLite;

constexpr uint32_t kEntryTag = WireFormatLite::MakeTag(BatchConnectionInfoNotify::kInfosFieldNumber,
                                                       WireFormatLite::WIRETYPE_LENGTH_DELIMITED);

}  // namespace

const char* ParticipantFault(std::string_view uuid, std::string_view info) {
  if (!IsAcceptableId(uuid)) return "bad uuid";
  if (info.size() > kMaxInfoBytes) return "info too long";
  return nullptr;
}

std::optional<RoomList> ReadRoomList(std::string_view batch, size_t most) {
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(batch.data()),
                                               static_cast<int>(batch.size()));
  RoomList list;
  ConnectionInfo entry;
  std::string bytes;
  while (const uint32_t tag = input.ReadTag()) {
    if (tag != kEntryTag) {
      if (!WireFormatLite::SkipField(&input, tag)) return std::nullopt;
      continue;
    }
    uint32_t length = 0;
    if (!input.ReadVarint32(&length) || length > batch.size()) return std::nullopt;
    if (length > kMaxPeerMessageBytes) {
      if (!input.Skip(static_cast<int>(length))) return std::nullopt;
      ++list.refused;
      continue;
    }
    if (!input.ReadString(&bytes, static_cast<int>(length)) || !ParseMessage(bytes, entry)) {
      return std::nullopt;
    }
    if (ParticipantFault(entry.uuid(), entry.info())) {
      ++list.refused;
    } else if (list.entries.size() < most) {
      list.entries.push_back(entry);
    } else {
      ++list.left_out;
    }
  }
  if (!input.ConsumedEntireMessage()) return std::nullopt;
  return list;
}

}  // namespace kelvo::core
